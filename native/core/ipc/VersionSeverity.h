#pragma once

// How far a client's product version is from the service's own (1.3.0), as a ClientHello reply and
// a VersionMismatchNotification report it.
#include "core/ipc/ProtocolConstants.h"

#include <cstdint>

namespace quavermint::ipc {

inline constexpr std::uint32_t kSeveritySame = 0;
inline constexpr std::uint32_t kSeverityPatch = 1;
inline constexpr std::uint32_t kSeverityMinor = 2;
inline constexpr std::uint32_t kSeverityMajor = 3; // also for a hello payload under 4 bytes

// 3 when the major differs, else 2 when the minor differs, else 1 when the patch differs, else 0.
constexpr std::uint32_t versionSeverity(std::uint32_t major, std::uint32_t minor, std::uint32_t patch) {
    if (major != kProductVersionMajor) {
        return kSeverityMajor;
    }
    if (minor != kProductVersionMinor) {
        return kSeverityMinor;
    }
    return patch != kProductVersionPatch ? kSeverityPatch : kSeveritySame;
}

} // namespace quavermint::ipc
