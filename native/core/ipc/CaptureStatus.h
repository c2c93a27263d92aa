#pragma once

// The status of a StartCapture or StopCapture reply.
#include <cstdint>

namespace quavermint::ipc {

enum class CaptureStatus : std::uint32_t {
    Ok = 0,
    PermissionDenied = 1,
    PipelineError = 2,
    InvalidFormat = 3,
    AlreadyCapturing = 4,
    NotCapturing = 5,
    InternalError = 6,
    NotOwner = 7,
    InvalidRequest = 8,
};

// "ok", "permission_denied", ..., "invalid_request"; any value above 8 is "unknown".
const char* captureStatusName(std::uint32_t status);
inline const char* captureStatusName(CaptureStatus status) {
    return captureStatusName(static_cast<std::uint32_t>(status));
}

} // namespace quavermint::ipc
