#pragma once

// Starting the application again after it quits: our own program is spawned (posix_spawn, in a
// session of its own, no shell) with "--relaunch-after=<pid>", and the new process waits for the
// old one to end before it takes the single-instance lock.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quavermint {

inline constexpr const char* kRelaunchAfterOption = "--relaunch-after=";

// The path of this process's program (/proc/self/exe); empty when unreadable.
std::string ownProgramPath();

// { program, "--relaunch-after=<pid>" }.
std::vector<std::string> relaunchArguments(const std::string& program, pid_t waitFor);

// Starts arguments[0] with `arguments` as its argument vector and our environment, in a new
// session, without waiting for it. posix_spawn's result: 0 when started.
int spawnInNewSession(const std::vector<std::string>& arguments);

// The pid of "--relaunch-after=<pid>" among argv[1...]; nullopt when absent or malformed.
std::optional<pid_t> relaunchAfterPid(int argc, const char* const* argv);

// Waits while `pid` lives, polling every 250 ms, at most `limit`; then another 500 ms.
void waitForProcessToEnd(pid_t pid, std::chrono::milliseconds limit);

} // namespace quavermint
