#pragma once

// Turn a failed sound-server status or a false condition into a logged error and a thrown
// DeviceError. For set-up paths only: never inside an audio IO callback.
#include "core/log/Log.h"
#include "core/pipeline/QuavermintError.h"

#include <cstdint>

namespace quavermint {

// When status is not 0: logs "{what}: status {status}" at error level, then throws DeviceError
// with message `what` and code `status`.
inline void checkOSStatus(std::int32_t status, const char* what)
{
    if (status != 0) {
        QM_LOG_ERROR("{}: status {}", what, status);
        throw DeviceError(what, status);
    }
}

// When ok is false: logs `what` at error level, then throws DeviceError with message `what` and
// code 0.
inline void checkCondition(bool ok, const char* what)
{
    if (!ok) {
        QM_LOG_ERROR("{}", what);
        throw DeviceError(what, 0);
    }
}

} // namespace quavermint
