#pragma once

// Learns that watched processes ended without asking on a timer: one pidfd per process, gathered
// in an epoll set whose descriptor turns readable as soon as any of them ends. A pidfd keeps naming
// the process it was opened for, so an id the kernel hands on to a new process is not taken for the
// old one still running.
//
// One thread owns a watch (the service's main loop); it lives as long as its owner.
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace quavermint::os {

// A pidfd for `pid`, or -1 when none can be had (the process is gone, or the kernel has none).
int openProcessHandle(std::uint32_t pid);

class ProcessExitWatch final {
public:
    using OpenHandle = std::function<int(std::uint32_t pid)>;

    // Throws std::system_error when no epoll set can be made.
    explicit ProcessExitWatch(OpenHandle openHandle = openProcessHandle);
    ~ProcessExitWatch();
    ProcessExitWatch(const ProcessExitWatch&) = delete;
    ProcessExitWatch& operator=(const ProcessExitWatch&) = delete;

    // Watches `pid` until it ends or clear(). False when it cannot be watched (no such process, or
    // no pidfd): the caller asks after it some other way.
    bool watch(std::uint32_t pid);
    // Readable while a watched process has ended and takeEnded() has not reported it.
    int descriptor() const { return epollFd; }
    // The watched processes that ended since the last call; each is reported once and then no
    // longer watched. Does not block.
    std::vector<std::uint32_t> takeEnded();
    // Stops watching every process.
    void clear();

private:
    void forget(std::uint32_t pid);

    OpenHandle openHandle;
    int epollFd = -1;
    std::map<std::uint32_t, int> handles; // pid -> its pidfd, in the epoll set
};

} // namespace quavermint::os
