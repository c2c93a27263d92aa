#pragma once

#include <cstdint>
#include <string>

namespace quavermint::picker {

// One selectable input device as the source picker shows it; a value copied freely.
struct InputDevice {
    std::string uid;            // sound-server device UID; empty for the "System default" entry
    std::string name;           // display name
    std::string transportLabel; // "Built-in", "USB", ...; the follow text for "System default"
    double nominalSampleRate = 0.0; // Hz; 0 when the device reports none
    std::int32_t inputChannels = 0;
    bool isDefault = false; // the system's current default input
    bool isVirtual = false; // virtual or aggregate device
    bool isBluetooth = false;

    friend bool operator==(const InputDevice&, const InputDevice&) = default;
};

// Microphone permission as the picker sees it.
enum class InputAccess : std::int32_t {
    granted = 0,
    notDetermined = 1, // the user was never asked
    denied = 2,        // denied or restricted
};

// The part of the picker `showTab` scrolls to.
enum class Tab : std::int32_t {
    apps = 0,
    input = 1,
};

} // namespace quavermint::picker
