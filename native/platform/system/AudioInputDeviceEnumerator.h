#pragma once

#include "platform/hal/ISoundServer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quavermint {

// Which input devices a user may choose as a capture source, and the device behind a saved UID.
// Never offers our own devices (UIDs beginning "com.quavermint."), hidden ones, ones without
// inputs or without a name. Holds only the server; any thread but an IO callback; reads the server
// afresh on every call. Nothing throws.
class AudioInputDeviceEnumerator final {
public:
    struct Device {
        hal::ObjectId id = hal::kNoObject;
        std::string uid;
        std::string name;
        std::uint32_t inputChannels = 0;
        double nominalSampleRate = 0.0; // 0 when unreadable
        bool isDefault = false;
        bool isVirtual = false;   // transport virtual, aggregate or automatic aggregate
        bool isBluetooth = false; // transport Bluetooth or Bluetooth LE
        std::string transportLabel; // "Built-in", "USB", ...; empty for other or unreadable types
    };

    explicit AudioInputDeviceEnumerator(const hal::ISoundServer& server) : server_(server) {}

    // The UID begins with "com.quavermint.", the prefix of our own devices.
    static bool isQuavermintOwned(const std::string& uid);
    // The label of a transport type; empty for one without a label.
    static std::string transportLabel(std::uint32_t transportType);

    // The UID / name as UTF-8 (up to 511 bytes); false, leaving `out` alone, when it cannot be read.
    // deviceName tries a second time when the first read fails.
    bool deviceUid(hal::ObjectId device, std::string& out) const;
    bool deviceName(hal::ObjectId device, std::string& out) const;
    // Sum of the channels of the input stream configuration; 0 when unreadable.
    std::uint32_t inputChannelCount(hal::ObjectId device) const;
    bool isSelectableInput(hal::ObjectId device) const;
    // The system's default input, 0 when it cannot be read.
    hal::ObjectId defaultInputDevice() const;
    // The selectable inputs: the default first, the others by name (byte order).
    std::vector<Device> list() const;
    // The device to capture for a saved UID (empty: the default input), falling back to the default
    // input and then to the first listed device; 0 when there is none. `fellBack`, when given, says
    // whether it fell back.
    hal::ObjectId resolve(const std::string& uid, bool* fellBack = nullptr) const;

private:
    bool readString(hal::ObjectId device, hal::Selector selector, std::string& out) const;

    const hal::ISoundServer& server_;
};

} // namespace quavermint
