#include "app/launchd/LaunchdPaths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace quavermint::launchd {
namespace {

std::filesystem::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
        return home;
    }
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        return found->pw_dir;
    }
    return "/nonexistent";
}

// An XDG base folder: the variable when it holds an absolute path, else HOME's default.
std::filesystem::path xdgFolder(const char* variable, const std::filesystem::path& fallback) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value == '/' ? std::filesystem::path(value) : fallback;
}

} // namespace

LaunchdPaths LaunchdPaths::forCurrentUser() {
    const std::filesystem::path home = homeFolder();
    LaunchdPaths paths;
    const char* override = std::getenv(kControlFolderEnv);
    paths.controlFolder = override != nullptr && *override == '/'
                              ? std::filesystem::path(override)
                              : std::filesystem::path("/tmp/quavermint-launchd-" + std::to_string(::getuid()));
    paths.agentsFolder = home / "Library" / "LaunchAgents";
    paths.disabledList = xdgFolder("XDG_STATE_HOME", home / ".local" / "state") / "quavermint" / "launchd-disabled";
    paths.autostartEntry = xdgFolder("XDG_CONFIG_HOME", home / ".config") / "autostart" / "quavermint-launchd.desktop";
    return paths;
}

std::filesystem::path supervisorProgram() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return self.parent_path() / kSupervisorProgramName;
}

} // namespace quavermint::launchd
