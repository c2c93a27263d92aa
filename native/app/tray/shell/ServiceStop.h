#pragma once

// Ends the capture service when the application quits in on-demand mode: the pid in the service's
// pid file is signalled with SIGTERM only when that process belongs to this user and runs the
// service's program, never by program name across the system.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace quavermint {

inline constexpr const char* kServiceProgramName = "QuavermintDaemon";

// runDir() / "quavermint-daemon.pid".
std::filesystem::path servicePidFile();

// The pid written in `pidFile` (decimal, blanks around allowed); nullopt when empty or malformed.
std::optional<pid_t> readServicePid(const std::filesystem::path& pidFile);

// `pid` is a live process of this user whose program file is named `programName`.
bool isOurService(pid_t pid, const std::string& programName = kServiceProgramName);

enum class ServiceStopResult { noService, stopped, stillRunning, refused };

// Sends SIGTERM to the service named in `pidFile` and waits up to `wait` for it to end.
ServiceStopResult stopServiceByPidFile(const std::filesystem::path& pidFile, std::chrono::milliseconds wait,
                                       const std::string& programName = kServiceProgramName);

} // namespace quavermint
