#pragma once

#include "app/picker/InputDevice.h"

#include <string>

namespace quavermint::picker {

// A Bluetooth device recording at a telephone rate (above 0, at most 24 kHz): its microphone, and
// everything it plays, sound like a call.
bool isCallQuality(const InputDevice& device);

// The second line under a device's name, parts joined by "  ·  ": the transport label; then either
// "call quality (16 kHz)", or the channel count as "4 inputs" (above 2 only) and the rate ("48 kHz",
// "44.1 kHz" for 44100 only).
std::string describeDevice(const InputDevice& device);

// Which line glyph stands for a device, in order of precedence.
enum class DeviceGlyph {
    followDefault, // the "System default" entry: a circular arrow
    headphones,    // Bluetooth
    virtualBox,    // virtual or aggregate: a dashed box with a wave
    microphone,    // built in
    interface,     // anything else: a box with two sockets
};
DeviceGlyph deviceGlyphFor(const InputDevice& device);

} // namespace quavermint::picker
