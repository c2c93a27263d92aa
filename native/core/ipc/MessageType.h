#pragma once

// Message types of the control protocol. A reply carries its request's type with kReplyFlag set;
// the service's unsolicited notifications use 0x201 and up.
#include <cstdint>

namespace quavermint::ipc {

enum class MessageType : std::uint32_t {
    StartCapture = 1,
    StopCapture = 2,
    QueryStatus = 3,
    Heartbeat = 4,
    SetFeedbackProtection = 5,
    ClientHello = 6,
    SetLevelCompensation = 8,
    SetCaptureSource = 11,

    CaptureStoppedNotification = 0x201,
    CaptureStateNotification = 0x202,
    VersionMismatchNotification = 0x203,
    SourceUnavailableNotification = 0x204,
};

inline constexpr std::uint32_t kReplyFlag = 0x100;
// Types from here on are notifications.
inline constexpr std::uint32_t kFirstNotificationType = 0x201;

constexpr std::uint32_t toWire(MessageType type) { return static_cast<std::uint32_t>(type); }

// The type of the reply to `request` (the request's type with 0x100 or-ed in).
constexpr std::uint32_t replyTypeFor(std::uint32_t request) { return request | kReplyFlag; }
constexpr std::uint32_t replyTypeFor(MessageType request) { return replyTypeFor(toWire(request)); }

constexpr bool isNotificationType(std::uint32_t type) { return type >= kFirstNotificationType; }

} // namespace quavermint::ipc
