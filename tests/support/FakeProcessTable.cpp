/*
 * Keeps a map from pid to a process the test describes and answers the process-table queries from
 * it. Both add overloads end in one locked write. The queries take the same mutex and return
 * copies, so no caller holds a reference into the map after the lock is released.
 */
#include "support/FakeProcessTable.h"

namespace quavermint::test {
namespace {

// A path without a slash is returned whole; one that ends in a slash gives an empty name.
std::string fileName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Only a name derived from the path is cut: /opt/quavermint-service gives quavermint-serv. A
// commandName set by the test is returned at full length.
std::string commandOf(const FakeProcessTable::Process& process) {
    return process.commandName.empty() ? fileName(process.executablePath).substr(0, 15) : process.commandName;
}

} // namespace

void FakeProcessTable::add(std::int32_t pid, Process process) {
    std::lock_guard lock(mutex_);
    processes_[pid] = std::move(process);
}

void FakeProcessTable::add(std::int32_t pid, std::int32_t parentPid, const std::string& executablePath) {
    Process process;
    process.parentPid = parentPid;
    process.executablePath = executablePath;
    // The other overload takes the lock; std::mutex is not recursive, so it must not be held here.
    add(pid, std::move(process));
}

void FakeProcessTable::remove(std::int32_t pid) {
    std::lock_guard lock(mutex_);
    processes_.erase(pid);
}

std::optional<os::ProcessShortInfo> FakeProcessTable::shortInfo(std::int32_t pid) const {
    std::lock_guard lock(mutex_);
    const auto it = processes_.find(pid);
    if (it == processes_.end()) {
        return std::nullopt;
    }
    return os::ProcessShortInfo{pid, it->second.parentPid, it->second.uid, commandOf(it->second)};
}

std::optional<std::string> FakeProcessTable::executablePath(std::int32_t pid) const {
    std::lock_guard lock(mutex_);
    const auto it = processes_.find(pid);
    // An empty path looks the same to the caller as an unknown pid.
    if (it == processes_.end() || it->second.executablePath.empty()) {
        return std::nullopt;
    }
    return it->second.executablePath;
}

std::optional<std::string> FakeProcessTable::processName(std::int32_t pid) const {
    std::lock_guard lock(mutex_);
    const auto it = processes_.find(pid);
    if (it == processes_.end()) {
        return std::nullopt;
    }
    const std::string& process = it->second.commandName;
    // The limit differs from the fixed 15 in commandOf, so a long file name can read differently
    // here and in shortInfo.
    return process.empty() ? fileName(it->second.executablePath).substr(0, os::kMaxProcessNameBytes) : process;
}

std::vector<std::int32_t> FakeProcessTable::pids() const {
    std::lock_guard lock(mutex_);
    std::vector<std::int32_t> result;
    // The map is ordered by key, so pids come out ascending, whatever the order of adding.
    for (const auto& entry : processes_) {
        result.push_back(entry.first);
    }
    return result;
}

std::optional<std::string> FakeProcessTable::sandboxAppId(std::int32_t pid) const {
    std::lock_guard lock(mutex_);
    const auto it = processes_.find(pid);
    if (it == processes_.end() || it->second.sandboxAppId.empty()) {
        return std::nullopt;
    }
    return it->second.sandboxAppId;
}

} // namespace quavermint::test
