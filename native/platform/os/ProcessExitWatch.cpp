/*
 * Keeps two records in step: a map from pid to pidfd, and an epoll set holding the same pidfds.
 * watch() adds to both, and forget() is the one place that removes from both and closes the
 * descriptor. takeEnded() and clear() go through it.
 */
#include "platform/os/ProcessExitWatch.h"

#include <sys/epoll.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>
#include <system_error>
#include <utility>

namespace quavermint::os {

int openProcessHandle(std::uint32_t pid)
{
    // pid_t is signed: a value above its range is not a process id.
    if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) {
        return -1;
    }
    // Called by number, so no C library wrapper is needed. The kernel makes the descriptor
    // close-on-exec itself.
    const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
    return fd < 0 ? -1 : static_cast<int>(fd);
}

ProcessExitWatch::ProcessExitWatch(OpenHandle openHandleIn)
    : openHandle(std::move(openHandleIn)), epollFd(::epoll_create1(EPOLL_CLOEXEC))
{
    if (epollFd < 0) {
        throw std::system_error(errno, std::generic_category(), "ProcessExitWatch: epoll_create1");
    }
}

ProcessExitWatch::~ProcessExitWatch()
{
    // Must come before the close below, because forget() still uses the epoll descriptor.
    clear();
    ::close(epollFd);
}

bool ProcessExitWatch::watch(std::uint32_t pid)
{
    // Watching a pid twice keeps the first pidfd, so there is one descriptor and one report for
    // it.
    if (handles.count(pid) != 0) {
        return true;
    }
    const int handle = openHandle(pid);
    if (handle < 0) {
        return false;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    // The event carries the pid, not the descriptor, so takeEnded() can report it and look it up
    // directly.
    event.data.u32 = pid;
    if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, handle, &event) != 0) {
        ::close(handle);
        return false;
    }
    handles.emplace(pid, handle);
    return true;
}

std::vector<std::uint32_t> ProcessExitWatch::takeEnded()
{
    std::vector<std::uint32_t> ended;
    std::array<epoll_event, 16> events{};
    for (;;) {
        // The zero timeout makes this a poll. If 20 processes ended, one round takes 16 and the
        // next the other 4, then an empty round ends the loop.
        const int count = ::epoll_wait(epollFd, events.data(), static_cast<int>(events.size()), 0);
        if (count <= 0) {
            break;
        }
        for (int i = 0; i < count; ++i) {
            const std::uint32_t pid = events[static_cast<std::size_t>(i)].data.u32;
            ended.push_back(pid);
            // A pidfd stays readable after its process ends, so leaving it in the set would return
            // it again in every round and the loop would not finish.
            forget(pid);
        }
    }
    return ended;
}

void ProcessExitWatch::clear()
{
    while (!handles.empty()) {
        forget(handles.begin()->first);
    }
}

void ProcessExitWatch::forget(std::uint32_t pid)
{
    const auto found = handles.find(pid);
    if (found == handles.end()) {
        return;
    }
    ::epoll_ctl(epollFd, EPOLL_CTL_DEL, found->second, nullptr);
    ::close(found->second);
    handles.erase(found);
}

} // namespace quavermint::os
