#pragma once

// The launchctl command: hands its command line to the user's supervisor over the control socket,
// starting the supervisor first when none answers, and prints the reply. Verbs: bootstrap, bootout,
// print, kickstart [-k], print-disabled, enable, disable (see Supervisor).
#include "app/launchd/LaunchdPaths.h"

#include <ostream>
#include <string>
#include <vector>

namespace quavermint::launchd {

// Runs one command line (without the program name) and returns launchctl's exit status. The
// supervisor's text goes to `out` on success and to `err` otherwise.
int runLaunchctlCommand(std::vector<std::string> arguments, const LaunchdPaths& paths, std::ostream& out,
                        std::ostream& err);

} // namespace quavermint::launchd
