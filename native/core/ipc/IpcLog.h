#pragma once

// The logging seam of this folder. quavermint_ipc logs through the process's default logger;
// quavermint_ipc_nolog (built with QUAVERMINT_IPC_NO_LOGGING) evaluates nothing and links no logging
// library, for the virtual-device driver, which runs inside the sound-server host.
#if defined(QUAVERMINT_IPC_NO_LOGGING)

namespace quavermint::ipc::detail {
template <class... Args>
inline void discardLog(const Args&...) {}
} // namespace quavermint::ipc::detail

#define QM_IPC_LOG_INFO(...) ::quavermint::ipc::detail::discardLog(__VA_ARGS__)
#define QM_IPC_LOG_WARN(...) ::quavermint::ipc::detail::discardLog(__VA_ARGS__)

#else

#include "core/log/Log.h"

#define QM_IPC_LOG_INFO(...) QM_LOG_INFO(__VA_ARGS__)
#define QM_IPC_LOG_WARN(...) QM_LOG_WARN(__VA_ARGS__)

#endif
