// launchctl: our stand-in for the macOS tool, for the user's own GUI domain.
#include "app/launchd/LaunchctlCommand.h"

#include <iostream>

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return quavermint::launchd::runLaunchctlCommand(std::move(arguments),
                                                    quavermint::launchd::LaunchdPaths::forCurrentUser(), std::cout,
                                                    std::cerr);
}
