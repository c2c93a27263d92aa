#pragma once

#include "platform/os/IDispatchQueue.h"

#include <chrono>
#include <functional>
#include <memory>

namespace quavermint::os {

// A timer source: calls its handler on a queue after a start delay and then every interval.
// Created suspended: setHandler, schedule, then resume. The queue must outlive the timer's last
// firing; the handler runs on the queue like any block (one at a time on a serial queue).
//
//     DispatchTimer timer(queue);
//     timer.setHandler([this] { retry(); });
//     timer.schedule(2s, 2s, 100ms);
//     timer.resume();
//
// cancel() never interrupts a running handler: it lets it finish, and no handler starts after
// cancel() returns. cancelAndWait() also waits for a running handler. Destruction cancels.
// All members may be called from any thread.
class DispatchTimer final {
public:
    using Duration = IDispatchQueue::Clock::duration;

    explicit DispatchTimer(IDispatchQueue& queue);
    ~DispatchTimer();
    DispatchTimer(const DispatchTimer&) = delete;
    DispatchTimer& operator=(const DispatchTimer&) = delete;

    void setHandler(std::function<void()> handler);
    // First firing `start` from now, then every `interval` (zero: once). `leeway` is how late a
    // firing may be; ours fire as soon as the queue gets to them, so it only documents intent.
    // Rescheduling a resumed timer replaces the pending firing.
    void schedule(Duration start, Duration interval, Duration leeway = Duration::zero());
    void resume();
    void cancel();
    // cancel(), then wait until a running handler has returned. From inside the handler it only
    // cancels (a handler cannot wait for itself).
    void cancelAndWait();
    bool isCancelled() const;

    struct State; // shared with the firings queued on the queue

private:
    std::shared_ptr<State> state_;
};

} // namespace quavermint::os
