#pragma once

// The names every process of a user shares, resolved in this one place for every component (the
// service, the driver and its host, the application, the plug-in, launchctl and the supervisor).
//
// A name in /tmp or /dev/shm can be made first by another local user, who then stops ours, so the
// names live where only this user can create them: in the per-user runtime folder
// $XDG_RUNTIME_DIR (made at login, mode 0700) when it holds an absolute path, else in
// "/tmp/quavermint-<uid>", which whoever creates something there first makes with mode 0700 and
// checks for its owner (PrivateFolder.h), so that a folder another user made is refused by name.
// The shared-memory ring cannot live in a folder: its name carries the uid.
//
// Each name may be overridden by an environment variable so that tests (and side-by-side runs)
// never touch the real ones; an override that is set but empty counts as unset. The environment
// is read on every call.
//
// Header-only on purpose: the virtual-device driver uses these names without linking the rest of
// this folder (and its logging).
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace quavermint {

// The service's control socket (AF_UNIX stream), in the runtime folder.
inline constexpr const char* kControlSocketName = "com.quavermint.ctl";
inline constexpr const char* kControlSocketEnv = "QUAVERMINT_CTL_SOCKET";

// The service's sandbox-friendly endpoint: an abstract AF_UNIX seqpacket name, machine-wide by
// nature, so the uid follows the name.
inline constexpr const char* kXpcServiceBaseName = "com.quavermint.daemon.xpc";
inline constexpr const char* kXpcServiceNameEnv = "QUAVERMINT_XPC_NAME";

// The shared audio ring, a POSIX shared-memory name; the uid follows the name.
inline constexpr const char* kRingBaseName = "/com.quavermint.audio";
inline constexpr const char* kRingNameEnv = "QUAVERMINT_RING_NAME";

// The service's run folder (pid file, start-request marker, the driver host's pipe, the service
// agent's output), in the runtime folder.
inline constexpr const char* kRunFolderName = "Quavermint";
inline constexpr const char* kRunDirEnv = "QUAVERMINT_RUN_DIR";

// The agent supervisor's control folder (its socket, lock and log), in the runtime folder.
inline constexpr const char* kLaunchdFolderName = "quavermint-launchd";
inline constexpr const char* kLaunchdDirEnv = "QUAVERMINT_LAUNCHD_DIR";

inline constexpr const char* kRuntimeDirEnv = "XDG_RUNTIME_DIR";

namespace detail {
inline const char* environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}
inline std::string withUid(const char* base) { return std::string(base) + "-" + std::to_string(::geteuid()); }
} // namespace detail

// The rule of userRuntimeDir with its inputs passed in (`xdgRuntimeDir` is nullptr when unset).
inline std::filesystem::path userRuntimeDirFrom(const char* xdgRuntimeDir, uid_t uid) {
    if (xdgRuntimeDir != nullptr && xdgRuntimeDir[0] == '/') {
        return xdgRuntimeDir;
    }
    return "/tmp/quavermint-" + std::to_string(uid);
}

// $XDG_RUNTIME_DIR when it is an absolute path (empty or relative counts as unset), else
// "/tmp/quavermint-<uid>".
inline std::filesystem::path userRuntimeDir() { return userRuntimeDirFrom(std::getenv(kRuntimeDirEnv), ::geteuid()); }

inline std::string controlSocketPath() {
    const char* value = detail::environmentValue(kControlSocketEnv);
    return value != nullptr ? std::string(value) : (userRuntimeDir() / kControlSocketName).string();
}

inline std::string xpcServiceName() {
    const char* value = detail::environmentValue(kXpcServiceNameEnv);
    return value != nullptr ? std::string(value) : detail::withUid(kXpcServiceBaseName);
}

inline std::string ringName() {
    const char* value = detail::environmentValue(kRingNameEnv);
    return value != nullptr ? std::string(value) : detail::withUid(kRingBaseName);
}

inline std::string runDir() {
    const char* value = detail::environmentValue(kRunDirEnv);
    return value != nullptr ? std::string(value) : (userRuntimeDir() / kRunFolderName).string();
}

// Where the service agent's standard output and error go: the run folder's "Logs".
inline std::string agentLogDir() { return (std::filesystem::path(runDir()) / "Logs").string(); }

// The supervisor's control folder. Its override must be an absolute path.
inline std::filesystem::path launchdControlDir() {
    const char* value = detail::environmentValue(kLaunchdDirEnv);
    return value != nullptr && value[0] == '/' ? std::filesystem::path(value) : userRuntimeDir() / kLaunchdFolderName;
}

} // namespace quavermint
