#pragma once

#include <chrono>
#include <functional>

namespace quavermint::os {

// Somewhere work runs later: a serial DispatchQueue, a global queue, or a ManualExecutor that a
// test drives. Code that owns queues takes them as IDispatchQueue& (or creates DispatchQueues)
// so that tests can hand it a ManualExecutor.
class IDispatchQueue {
public:
    using Clock = std::chrono::steady_clock;

    virtual ~IDispatchQueue() = default;

    // Runs `work` later. Never blocks, never runs it inside this call. Any thread.
    virtual void async(std::function<void()> work) = 0;
    // Runs `work` once `delay` has passed on this queue's clock (real or manual).
    virtual void asyncAfter(Clock::duration delay, std::function<void()> work) = 0;
    // Runs `work` and returns when it has run, after everything queued before it (a serial queue
    // runs nothing else meanwhile). An empty block is a barrier: `queue.sync([] {})` returns once
    // all work queued before has finished. Called from the queue's own thread it runs `work` at
    // once instead of deadlocking. An exception from `work` reaches the caller.
    virtual void sync(const std::function<void()>& work) = 0;
    // The queue's clock: steady_clock for real queues, the test's for a ManualExecutor.
    virtual Clock::time_point now() const = 0;
};

} // namespace quavermint::os
