#pragma once

// One run of the uninstaller, start to verdict: check the installed uninstall script, have pkexec
// run it with administrator rights, then check that the installed programs are really gone.
//
//     pkexec /usr/bin/env QUAVERMINT_UNINSTALL_FROM_APP=1 <prefix>/libexec/quavermint/uninstall
//
// started from an argument vector, never through a shell. pkexec answers 126 when the user
// dismissed its password prompt and 127 when the authorisation failed, or when the desktop runs no
// authentication agent to ask for the password with (it then says so); any other status is the
// script's own.

#include "platform/os/ProgramRun.h"

#include <filesystem>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quavermint::uninstall {

struct UninstallPaths {
    std::filesystem::path pkexec;                // "/usr/bin/pkexec"
    std::filesystem::path env;                   // "/usr/bin/env"
    std::filesystem::path script;                // the root-owned uninstall script
    std::vector<std::filesystem::path> verified; // application, service, driver: gone after a success
    uid_t trustedOwner = 0;                      // who must own the script and its folders
};

// The paths of this build's installation (its install prefix).
UninstallPaths installedUninstallPaths();

struct UninstallOutcome {
    enum class Kind {
        scriptMissing,     // no trustworthy script: nothing was run
        helperUnavailable, // pkexec, which asks for the password, could not be started or found no
                           // agent to ask with: nothing was run; `detail` says which
        cancelled,         // the user declined the confirmation or dismissed the password prompt
        failed,        // `detail` is the reason
        itemsRemain,   // the script said yes but `detail` lists what is still there, one a line
        done,          // verified gone
    };
    Kind kind = Kind::failed;
    std::string detail;

    friend bool operator==(const UninstallOutcome&, const UninstallOutcome&) = default;
};

// Runs a program to its end (os::runProgram in the application; tests stage the answers).
using ProgramRunner = std::function<os::ProgramRun(const std::vector<std::string>& args)>;

// The argument vector handed to the runner for `script`.
std::vector<std::string> uninstallCommand(const UninstallPaths& paths, const std::filesystem::path& script);

// The whole run on the calling thread; blocks while pkexec waits for the user. Logs each step.
UninstallOutcome runUninstall(const UninstallPaths& paths, const ProgramRunner& runner);

// The runner of the application: os::runProgram with a deadline long enough for a password prompt.
ProgramRunner pkexecRunner();

} // namespace quavermint::uninstall
