#pragma once

#include <cstdint>

namespace quavermint {

// The service's belief about the capture permission, reported in every status reply.
enum class PermissionVerdict : std::uint32_t {
    unknown = 0, // nothing measured yet since the service started
    granted = 1,
    denied = 2,
};

} // namespace quavermint
