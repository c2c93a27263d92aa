/*
 * Turns a numeric reply status into its text by indexing a table, whose order has to follow the
 * values of the status enum.
 */
#include "core/ipc/CaptureStatus.h"

#include <array>

namespace quavermint::ipc {

const char* captureStatusName(std::uint32_t status) {
    static constexpr std::array<const char*, 9> kNames = {
        "ok",           "permission_denied", "pipeline_error", "invalid_format",  "already_capturing",
        "not_capturing", "internal_error",   "not_owner",      "invalid_request",
    };
    return status < kNames.size() ? kNames[status] : "unknown";
}

} // namespace quavermint::ipc
