#pragma once

// Who a listener of the service takes in: peers of the service's own uid, at most kMaxClients at
// once and kMaxClientsPerProcess from one process. Every other waiting connection is accepted and
// closed at once, as cheaply as the kernel allows (no log line, no allocation once its uid or
// process is known), so that another user's flood or a process holding connections without end
// neither fills the queue nor keeps the loop busy. What was turned away is counted and logged at
// most once a minute per uid (per process for a full share). When the process is out of
// descriptors, a reserve takes the waiting connection off the queue and closes it.
//
// The service's main thread only. The listening socket must be non-blocking.
#include "core/log/PerKeyLogLimiter.h"
#include "platform/os/SpareDescriptor.h"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace quavermint {

class AcceptGate final {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kLogInterval = std::chrono::minutes(1);

    struct Admission {
        enum class Outcome {
            none,      // nobody is waiting (or the accept failed): stop for this pass
            admitted,  // `fd` (non-blocking, close-on-exec) is the caller's, from process `pid`
            turnedAway // a connection was taken off the queue and closed; try the next
        };
        Outcome outcome = Outcome::none;
        int fd = -1;
        pid_t pid = 0;
    };

    // `area` begins the log lines ("IPCServer", "XPC").
    explicit AcceptGate(std::string area);

    // Takes the first waiting connection off `listenFd`. `clients`: how many the caller serves
    // now; `clientsOf(pid)`: how many of them belong to that process.
    Admission next(int listenFd, std::size_t clients, const std::function<std::size_t(pid_t)>& clientsOf,
                   Clock::time_point now);

    // Logs what was turned away and not yet reported once its minute has passed; call now and then
    // (every pass is fine).
    void flushLog(Clock::time_point now);

private:
    void refuseForeign(uid_t uid, pid_t pid, Clock::time_point now);
    void turnAwayOverShare(pid_t pid, std::size_t held, Clock::time_point now);
    void turnAwayFull(std::size_t clients, Clock::time_point now);

    const std::string area;
    PerKeyLogLimiter foreignUids;   // by uid
    PerKeyLogLimiter fullShares;    // by pid; pid 0 stands for "every client place is taken"
    PerKeyLogLimiter outOfDescriptors;
    os::SpareDescriptor spare;
};

} // namespace quavermint
