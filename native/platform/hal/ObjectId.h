#pragma once

#include "platform/hal/FourCharCode.h"

#include <cstdint>

namespace quavermint::hal {

// Every thing the sound server knows is an object with a 32-bit id: the system object, devices,
// their streams, process objects, taps and aggregate devices. Ids are never reused within one
// server connection, so a stale id reads as badObject rather than as another object.
using ObjectId = std::uint32_t;

inline constexpr ObjectId kNoObject = 0;     // "none": never a valid object
inline constexpr ObjectId kSystemObject = 1; // the server itself: device list, defaults, processes

// What kind of object an id names (property Selector::objectClass).
enum class ClassId : std::uint32_t {
    system = fourCharCode("asys"),
    device = fourCharCode("adev"),
    // Aggregate devices: the private ones the capture code builds over taps, and aggregates the
    // user made (the sim can stage those). Code that lists real devices skips this class.
    aggregateDevice = fourCharCode("aagg"),
    stream = fourCharCode("astr"),
    process = fourCharCode("clnt"),
    tap = fourCharCode("tcls"),
};

} // namespace quavermint::hal
