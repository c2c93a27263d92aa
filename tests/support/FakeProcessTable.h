#pragma once

#include "platform/os/ProcessTable.h"

#include <map>
#include <mutex>

namespace quavermint::test {

// A process table the test writes: parents, executables, names, sandbox ids. Thread-safe, so a
// test may change it while a scanner thread reads it.
class FakeProcessTable final : public os::IProcessTable {
public:
    struct Process {
        std::int32_t parentPid = 1;
        std::string executablePath;   // empty: unreadable (another user's process)
        std::string commandName;      // empty: the executable's file name, cut to 15 bytes
        std::uint32_t uid = 1000;
        std::string sandboxAppId;
    };

    // Adds or replaces process `pid`.
    void add(std::int32_t pid, Process process);
    // Shorthand: a process with this parent and executable path.
    void add(std::int32_t pid, std::int32_t parentPid, const std::string& executablePath);
    void remove(std::int32_t pid);

    std::optional<os::ProcessShortInfo> shortInfo(std::int32_t pid) const override;
    std::optional<std::string> executablePath(std::int32_t pid) const override;
    std::optional<std::string> processName(std::int32_t pid) const override;
    std::vector<std::int32_t> pids() const override;
    std::optional<std::string> sandboxAppId(std::int32_t pid) const override;

private:
    mutable std::mutex mutex_; // guards processes_
    std::map<std::int32_t, Process> processes_;
};

} // namespace quavermint::test
