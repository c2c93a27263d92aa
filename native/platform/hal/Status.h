#pragma once

#include "platform/hal/FourCharCode.h"

#include <fmt/format.h>

#include <cstdint>

namespace quavermint::hal {

// The result of every call into the sound server. Logged as a number ("status={}" prints the
// signed 32-bit value, "{:x}" its hex form), compared by name in code.
//
// "Absent" is not "zero": reading a property an object does not have answers unknownProperty and
// leaves the caller's variable untouched; it never reads as 0.
enum class Status : std::int32_t {
    ok = 0,
    // Anything the backend cannot classify (a lost server connection reads as serverUnavailable).
    unspecified = static_cast<std::int32_t>(fourCharCode("what")),
    // The object has no such property (or not in that scope).
    unknownProperty = static_cast<std::int32_t>(fourCharCode("who?")),
    // The property exists but holds another type than the one asked for or written.
    badPropertySize = static_cast<std::int32_t>(fourCharCode("!siz")),
    // The property cannot be written, or the call makes no sense for that object.
    illegalOperation = static_cast<std::int32_t>(fourCharCode("nope")),
    // No object with that id (never existed, or destroyed / unplugged).
    badObject = static_cast<std::int32_t>(fourCharCode("!obj")),
    // The device named (by id or UID) is not there or cannot do what was asked.
    badDevice = static_cast<std::int32_t>(fourCharCode("!dev")),
    // The format asked for cannot be delivered (input unit, output queue, aggregate rate).
    unsupportedFormat = static_cast<std::int32_t>(fourCharCode("!fmt")),
    // The device or queue is not running (e.g. no valid sample time yet).
    notRunning = static_cast<std::int32_t>(fourCharCode("stop")),
    // The call was refused for lack of permission.
    permissionDenied = static_cast<std::int32_t>(fourCharCode("!prm")),
    // The server did not answer in time. Same number as the platform's start time-out
    // (MACH_RCV_TIMED_OUT), which the capture code treats specially when starting a device.
    timedOut = 0x10004003,
    // The connection to the sound server is gone or could not be made.
    serverUnavailable = static_cast<std::int32_t>(fourCharCode("srv?")),
};

constexpr std::int32_t code(Status status) noexcept { return static_cast<std::int32_t>(status); }
constexpr bool succeeded(Status status) noexcept { return status == Status::ok; }

// "ok", "unknownProperty", ... ; "status <n>" for a number that is not one of ours.
const char* statusName(Status status) noexcept;

} // namespace quavermint::hal

// Formats as the number, so log lines read "status=2003332927" / "0x77686f3f" like the platform's.
template <>
struct fmt::formatter<quavermint::hal::Status> : fmt::formatter<std::int32_t> {
    template <typename FormatContext>
    auto format(quavermint::hal::Status status, FormatContext& context) const
    {
        return fmt::formatter<std::int32_t>::format(quavermint::hal::code(status), context);
    }
};
