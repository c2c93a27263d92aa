#pragma once

// Where the supervisor and launchctl meet and keep their files, for the user running them.
//   control folder   launchdControlDir(): QUAVERMINT_LAUNCHD_DIR, else "quavermint-launchd" in the
//                    per-user runtime folder; mode 0700, holding the control socket, the
//                    single-instance lock and the supervisor's log
//   agents           "$HOME/Library/LaunchAgents" (loaded at login)
//   disabled list    "$XDG_STATE_HOME/quavermint/launchd-disabled" ($HOME/.local/state without it)
//   login entry      "$XDG_CONFIG_HOME/autostart/quavermint-launchd.desktop" ($HOME/.config without it)
// One fixed control folder per user (not one per login shell) keeps a single supervisor per user.
#include <sys/types.h>

#include <filesystem>

namespace quavermint::launchd {

inline constexpr const char* kSupervisorProgramName = "quavermint-launchd";

struct LaunchdPaths {
    std::filesystem::path controlFolder;
    std::filesystem::path agentsFolder;
    std::filesystem::path disabledList;
    std::filesystem::path autostartEntry;

    std::filesystem::path socket() const { return controlFolder / "launchd.sock"; }
    std::filesystem::path lock() const { return controlFolder / "launchd.lock"; }
    std::filesystem::path log() const { return controlFolder / "launchd.log"; }

    // From this process's environment and user id (HOME, or the password database's home folder).
    static LaunchdPaths forCurrentUser();
};

// The supervisor program: installed next to launchctl, so found next to the running program.
std::filesystem::path supervisorProgram();

} // namespace quavermint::launchd
