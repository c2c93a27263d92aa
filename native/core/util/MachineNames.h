#pragma once

// The machine-wide names every process of a user shares, read in this one place. Each may be
// overridden by an environment variable so that tests (and side-by-side runs) never touch the real
// ones; an override that is set but empty counts as unset. The environment is read on every call.
//
// Header-only on purpose: the virtual-device driver uses these names without linking the rest of
// this folder (and its logging).
#include <cstdlib>
#include <string>

namespace quavermint {

// The service's control socket (AF_UNIX stream).
inline constexpr const char* kDefaultControlSocketPath = "/tmp/com.quavermint.ctl";
inline constexpr const char* kControlSocketEnv = "QUAVERMINT_CTL_SOCKET";

// The service's sandbox-friendly endpoint; on Linux an abstract AF_UNIX seqpacket name.
inline constexpr const char* kDefaultXpcServiceName = "com.quavermint.daemon.xpc";
inline constexpr const char* kXpcServiceNameEnv = "QUAVERMINT_XPC_NAME";

// The shared audio ring, a POSIX shared-memory name.
inline constexpr const char* kDefaultRingName = "/com.quavermint.audio";
inline constexpr const char* kRingNameEnv = "QUAVERMINT_RING_NAME";

// The service's run folder (pid file, start-request marker).
inline constexpr const char* kDefaultRunDir = "/tmp/Quavermint";
inline constexpr const char* kRunDirEnv = "QUAVERMINT_RUN_DIR";

namespace detail {
inline std::string machineName(const char* envName, const char* fallback) {
    const char* value = std::getenv(envName);
    return value != nullptr && *value != '\0' ? std::string(value) : std::string(fallback);
}
} // namespace detail

inline std::string controlSocketPath() { return detail::machineName(kControlSocketEnv, kDefaultControlSocketPath); }
inline std::string xpcServiceName() { return detail::machineName(kXpcServiceNameEnv, kDefaultXpcServiceName); }
inline std::string ringName() { return detail::machineName(kRingNameEnv, kDefaultRingName); }
inline std::string runDir() { return detail::machineName(kRunDirEnv, kDefaultRunDir); }

} // namespace quavermint
