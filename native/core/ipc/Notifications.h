#pragma once

// Unsolicited notifications the service pushes to its socket clients (never over the XPC path),
// and the envelope a client receives one into.
#include "core/ipc/MessageHeader.h"

#include <cstddef>
#include <cstdint>

namespace quavermint::ipc {

// Type 0x201, 196 bytes: the service ended a capture by itself.
struct CaptureStoppedNotification {
    std::uint32_t code;            // always kCaptureStoppedCode
    char text[192];                // the sentence shown to the user
};
inline constexpr std::uint32_t kCaptureStoppedCode = 2;

// Type 0x202, 16 bytes: {1, 0, rate, channels} when a capture starts, {0, 1, 0, 0} when it ends.
struct CaptureStateNotification {
    std::uint32_t capturing;
    std::uint32_t stopped;
    std::uint32_t sampleRate;
    std::uint32_t channels;
};

// Type 0x203, 96 bytes: a plug-in's version differs from the service's.
struct VersionMismatchNotification {
    std::uint32_t clientType;      // 1: only plug-ins trigger it
    std::uint32_t clientMajor;
    std::uint32_t clientMinor;
    std::uint32_t clientPatch;
    std::uint32_t serviceMajor;
    std::uint32_t serviceMinor;
    std::uint32_t servicePatch;
    std::uint32_t severity;        // as in ClientHelloReplyPayload
    char hostName[64];
};

// Type 0x204, 8 bytes: the configured chosen applications cannot be captured.
struct SourceUnavailableNotification {
    std::uint32_t chosenCount;
    std::uint32_t unavailable;     // always 1
};

// One message as DriverIPCClient::checkNotification hands it out.
struct NotificationEnvelope {
    std::uint32_t type;
    std::uint32_t length;          // payload bytes kept, at most 240
    std::uint8_t payload[kMaxPayloadSize];
};

static_assert(sizeof(CaptureStoppedNotification) == 196);
static_assert(offsetof(CaptureStoppedNotification, code) == 0);
static_assert(offsetof(CaptureStoppedNotification, text) == 4);

static_assert(sizeof(CaptureStateNotification) == 16);
static_assert(offsetof(CaptureStateNotification, capturing) == 0);
static_assert(offsetof(CaptureStateNotification, stopped) == 4);
static_assert(offsetof(CaptureStateNotification, sampleRate) == 8);
static_assert(offsetof(CaptureStateNotification, channels) == 12);

static_assert(sizeof(VersionMismatchNotification) == 96);
static_assert(offsetof(VersionMismatchNotification, clientType) == 0);
static_assert(offsetof(VersionMismatchNotification, clientMajor) == 4);
static_assert(offsetof(VersionMismatchNotification, clientMinor) == 8);
static_assert(offsetof(VersionMismatchNotification, clientPatch) == 12);
static_assert(offsetof(VersionMismatchNotification, serviceMajor) == 16);
static_assert(offsetof(VersionMismatchNotification, serviceMinor) == 20);
static_assert(offsetof(VersionMismatchNotification, servicePatch) == 24);
static_assert(offsetof(VersionMismatchNotification, severity) == 28);
static_assert(offsetof(VersionMismatchNotification, hostName) == 32);

static_assert(sizeof(SourceUnavailableNotification) == 8);
static_assert(offsetof(SourceUnavailableNotification, chosenCount) == 0);
static_assert(offsetof(SourceUnavailableNotification, unavailable) == 4);

static_assert(sizeof(NotificationEnvelope) == 248);
static_assert(offsetof(NotificationEnvelope, type) == 0);
static_assert(offsetof(NotificationEnvelope, length) == 4);
static_assert(offsetof(NotificationEnvelope, payload) == 8);

} // namespace quavermint::ipc
