/*
 * Fires a handler through a chain of single delayed blocks: arm() queues one for the deadline,
 * fire() runs the handler and arms the next. Every block holds the shared state, so one that comes
 * due after the timer is gone still finds its mutex and flags. A firing counts only while the
 * timer is resumed, not cancelled, and of the generation the block was queued with. schedule() and
 * resume() may come in either order; arming waits for both.
 */
#include "platform/os/DispatchTimer.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace quavermint::os {

struct DispatchTimer::State {
    IDispatchQueue* queue = nullptr;
    std::mutex mutex; // guards everything below
    std::condition_variable idle;
    std::function<void()> handler;
    Duration interval{};
    IDispatchQueue::Clock::time_point deadline{};
    bool scheduled = false;
    bool resumed = false;
    bool cancelled = false;
    // Each schedule() or arming makes a new generation; a queued firing of an older one is void.
    std::uint64_t generation = 0;
    int running = 0; // handlers running now
    std::thread::id runningThread;
};

namespace {

using State = DispatchTimer::State;

void fire(const std::shared_ptr<State>& state, std::uint64_t generation);

// Queues the firing for `state->deadline` (mutex held).
void arm(const std::shared_ptr<State>& state)
{
    const std::uint64_t generation = ++state->generation;
    // The deadline counts from schedule(), so time spent suspended is used up too: with a start of
    // 2 s and resume() 3 s later, the delay is clamped to zero.
    const auto delay = state->deadline - state->queue->now();
    state->queue->asyncAfter(delay > DispatchTimer::Duration::zero() ? delay : DispatchTimer::Duration::zero(),
                             [state, generation] { fire(state, generation); });
}

void fire(const std::shared_ptr<State>& state, std::uint64_t generation)
{
    std::function<void()> handler;
    {
        std::lock_guard lock(state->mutex);
        if (state->cancelled || !state->resumed || generation != state->generation) {
            return;
        }
        // Copied so that the handler runs with the mutex released and may itself call
        // setHandler(), schedule() or cancel().
        handler = state->handler;
        ++state->running;
        state->runningThread = std::this_thread::get_id();
    }
    if (handler) {
        handler();
    }
    std::lock_guard lock(state->mutex);
    --state->running;
    state->idle.notify_all();
    // A changed generation means schedule() was called meanwhile and has armed its own firing;
    // arming here as well would void that one.
    if (state->cancelled || generation != state->generation || state->interval <= DispatchTimer::Duration::zero()) {
        return;
    }
    // Missed firings fold into the one that just ran, as the platform's timers do: the next
    // deadline is the first one of the schedule that lies ahead.
    const auto now = state->queue->now();
    state->deadline += state->interval;
    // With a deadline of 10 s, an interval of 2 s and now at 15 s, the deadline first becomes 12
    // s, missed is 3 / 2 + 1 = 2, and the next firing is at 16 s, still in step with the schedule.
    if (state->deadline <= now) {
        const auto missed = (now - state->deadline) / state->interval + 1;
        state->deadline += missed * state->interval;
    }
    arm(state);
}

} // namespace

DispatchTimer::DispatchTimer(IDispatchQueue& queue) : state_(std::make_shared<State>()) { state_->queue = &queue; }

DispatchTimer::~DispatchTimer() { cancel(); }

void DispatchTimer::setHandler(std::function<void()> handler)
{
    std::lock_guard lock(state_->mutex);
    state_->handler = std::move(handler);
}

void DispatchTimer::schedule(Duration start, Duration interval, Duration)
{
    std::lock_guard lock(state_->mutex);
    state_->interval = interval;
    state_->deadline = state_->queue->now() + start;
    state_->scheduled = true;
    if (state_->resumed && !state_->cancelled) {
        arm(state_);
    } else {
        ++state_->generation; // a firing queued before is void
    }
}

void DispatchTimer::resume()
{
    std::lock_guard lock(state_->mutex);
    if (state_->resumed || state_->cancelled) {
        return;
    }
    state_->resumed = true;
    if (state_->scheduled) {
        arm(state_);
    }
}

void DispatchTimer::cancel()
{
    std::lock_guard lock(state_->mutex);
    state_->cancelled = true;
}

void DispatchTimer::cancelAndWait()
{
    std::unique_lock lock(state_->mutex);
    state_->cancelled = true;
    if (state_->running > 0 && state_->runningThread == std::this_thread::get_id()) {
        return;
    }
    // The wait releases the mutex, which fire() needs to count the handler out.
    state_->idle.wait(lock, [this] { return state_->running == 0; });
}

bool DispatchTimer::isCancelled() const
{
    std::lock_guard lock(state_->mutex);
    return state_->cancelled;
}

} // namespace quavermint::os
