/*
 * Stops the background service by way of its pid file. The pid is read and probed, its owner and
 * program are checked, and only then is SIGTERM sent; after that the same identity check is
 * repeated until it fails or the time is up. SIGTERM is the only signal that ends anything here,
 * so a service that ignores it is reported as still running.
 */
#include "app/tray/shell/ServiceStop.h"

#include "core/util/MachineNames.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

namespace quavermint {

std::filesystem::path servicePidFile() { return std::filesystem::path(runDir()) / "quavermint-daemon.pid"; }

std::optional<pid_t> readServicePid(const std::filesystem::path& pidFile)
{
    std::ifstream in(pidFile);
    long long value = 0;
    // Zero and negative values must not get through, since kill would take them as process groups
    // rather than one process.
    if (!(in >> value) || value <= 0 || value > 0x3fffffff) {
        return std::nullopt;
    }
    std::string rest;
    // Anything left after the number makes the file malformed, so "123 456" and "123abc" both give
    // nullopt.
    if (in >> rest) {
        return std::nullopt;
    }
    return static_cast<pid_t>(value);
}

bool isOurService(pid_t pid, const std::string& programName)
{
    const auto procFolder = std::filesystem::path("/proc") / std::to_string(pid);
    struct stat info{};
    if (::stat(procFolder.c_str(), &info) != 0 || info.st_uid != ::getuid()) {
        return false;
    }
    std::error_code error;
    auto program = std::filesystem::read_symlink(procFolder / "exe", error).filename().string();
    if (error) {
        return false;
    }
    // Linux adds this suffix to the exe link once the program file has been removed or replaced.
    // Without stripping it, a service still running after an update would not be recognised.
    const std::string deleted = " (deleted)";
    if (program.size() > deleted.size() && program.compare(program.size() - deleted.size(), deleted.size(), deleted) == 0) {
        program.resize(program.size() - deleted.size());
    }
    return program == programName;
}

ServiceStopResult stopServiceByPidFile(const std::filesystem::path& pidFile, std::chrono::milliseconds wait,
                                       const std::string& programName)
{
    using namespace std::chrono_literals;
    const auto pid = readServicePid(pidFile);
    if (!pid || ::kill(*pid, 0) != 0) {
        return ServiceStopResult::noService;
    }
    // A stale file may hold a pid that now belongs to some other program; that process is left
    // alone.
    if (!isOurService(*pid, programName) || ::kill(*pid, SIGTERM) != 0) {
        return ServiceStopResult::refused;
    }
    const auto end = std::chrono::steady_clock::now() + wait;
    // Checking the identity, not just the pid, also ends the wait when the pid has been reused by
    // another program.
    while (isOurService(*pid, programName)) {
        if (std::chrono::steady_clock::now() >= end) {
            return ServiceStopResult::stillRunning;
        }
        std::this_thread::sleep_for(20ms);
    }
    return ServiceStopResult::stopped;
}

} // namespace quavermint
