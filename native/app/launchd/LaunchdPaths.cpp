/*
 * Works out where the current user's launchd files live and where the supervisor program is.
 * forCurrentUser() joins fixed names to the home folder or to an XDG base folder.
 */
#include "app/launchd/LaunchdPaths.h"

#include "core/util/AppSupportPaths.h"
#include "core/util/MachineNames.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace quavermint::launchd {
namespace {

std::filesystem::path homeFolder() {
    const std::filesystem::path home = userHomeFolder();
    // An empty home would make the joined paths relative to the working folder; this keeps them
    // absolute.
    return home.empty() ? std::filesystem::path("/nonexistent") : home;
}

// An XDG base folder: the variable when it holds an absolute path, else HOME's default.
std::filesystem::path xdgFolder(const char* variable, const std::filesystem::path& fallback) {
    const char* value = std::getenv(variable);
    // Unset, empty and relative values all take the fallback, so "state" is ignored while
    // "/data/state" is used.
    return value != nullptr && *value == '/' ? std::filesystem::path(value) : fallback;
}

} // namespace

LaunchdPaths LaunchdPaths::forCurrentUser() {
    const std::filesystem::path home = homeFolder();
    LaunchdPaths paths;
    paths.controlFolder = launchdControlDir();
    paths.agentsFolder = home / "Library" / "LaunchAgents";
    paths.disabledList = xdgFolder("XDG_STATE_HOME", home / ".local" / "state") / "quavermint" / "launchd-disabled";
    paths.autostartEntry = xdgFolder("XDG_CONFIG_HOME", home / ".config") / "autostart" / "quavermint-launchd.desktop";
    return paths;
}

std::filesystem::path supervisorProgram() {
    std::error_code error;
    // The link names the running executable itself, so /opt/q/launchctl leads to
    // /opt/q/quavermint-launchd whatever PATH or argv[0] says.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return self.parent_path() / kSupervisorProgramName;
}

} // namespace quavermint::launchd
