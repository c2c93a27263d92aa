/*
 * Serves the driver's platform table with a monotonic clock and a single worker thread that runs
 * both queued work and timer handlers. The table's static functions recover the object from the
 * context pointer, or the timer from its handle, and pass on to post, arm and cancel. These change
 * the shared queue and timer list under one mutex and the first two wake the worker, which is
 * started on first need. Callbacks run one at a time with the mutex released, so they may post
 * work or start and cancel timers themselves.
 */
#include "driver/module/BuiltinPlatform.h"

#include <algorithm>
#include <ctime>

namespace quavermint::driver {

// Waits for a callback in progress to return; work still queued after it is not run.
BuiltinPlatform::~BuiltinPlatform() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    if (worker.joinable()) {
        worker.join();
    }
}

host::DriverPlatform BuiltinPlatform::table() {
    return host::DriverPlatform{this, &hostTime, &timebase, &dispatchAsync, &createTimer, &startTimer, &cancelTimer,
        &releaseTimer};
}

std::uint64_t BuiltinPlatform::hostTime(void*) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::uint64_t(now.tv_sec) * 1'000'000'000u + std::uint64_t(now.tv_nsec);
}

// One tick of hostTime is one nanosecond, hence the ratio 1/1.
void BuiltinPlatform::timebase(void*, std::uint32_t* numerator, std::uint32_t* denominator) {
    *numerator = 1;
    *denominator = 1;
}

void BuiltinPlatform::dispatchAsync(void* context, void (*function)(void*), void* argument) {
    static_cast<BuiltinPlatform*>(context)->post(Work{function, argument});
}

host::PlatformTimer* BuiltinPlatform::createTimer(void*, void (*handler)(void*), void* argument) {
    auto* handle = new (std::nothrow) TimerHandle;
    if (handle == nullptr) {
        return nullptr;
    }
    try {
        handle->timer = std::make_shared<Timer>(Timer{handler, argument, {}, {}});
    } catch (...) {
        delete handle;
        return nullptr;
    }
    return reinterpret_cast<host::PlatformTimer*>(handle);
}

// The start is a delay from now, not a point on the hostTime clock.
void BuiltinPlatform::startTimer(void* context, host::PlatformTimer* timer, std::uint64_t startNs,
    std::uint64_t intervalNs, std::uint64_t) {
    // The leeway only permits lateness; this worker fires as close to the due time as it can.
    static_cast<BuiltinPlatform*>(context)->arm(reinterpret_cast<TimerHandle*>(timer)->timer, startNs, intervalNs);
}

void BuiltinPlatform::cancelTimer(void* context, host::PlatformTimer* timer) {
    static_cast<BuiltinPlatform*>(context)->cancel(reinterpret_cast<TimerHandle*>(timer)->timer);
}

// Frees only the handle. An armed timer is also held by the timer list and goes on firing until it
// is cancelled.
void BuiltinPlatform::releaseTimer(void*, host::PlatformTimer* timer) {
    // The worker keeps its own reference while a handler runs.
    delete reinterpret_cast<TimerHandle*>(timer);
}

void BuiltinPlatform::post(Work item) {
    {
        std::lock_guard lock(mutex);
        if (stopping) {
            return;
        }
        try {
            ensureThreadLocked();
            work.push_back(item);
        } catch (...) {
            return; // no memory or no thread: the work is dropped, as at unload
        }
    }
    wake.notify_one();
}

void BuiltinPlatform::arm(const std::shared_ptr<Timer>& timer, std::uint64_t startNs, std::uint64_t intervalNs) {
    {
        std::lock_guard lock(mutex);
        // Cancelling is final, and starting an armed timer again changes nothing, not even its
        // times.
        if (stopping || timer->cancelled || timer->armed) {
            return;
        }
        try {
            ensureThreadLocked();
            // Added before `armed` is set, so that a failed allocation leaves the timer free to be
            // started later. The worker cannot see the unset due time, as the mutex is held.
            timers.push_back(timer);
        } catch (...) {
            return;
        }
        timer->due = Clock::now() + std::chrono::nanoseconds(startNs);
        // At least 1 ms: an interval of 0 would leave the timer due again at once, without end.
        timer->interval = std::chrono::nanoseconds(std::max<std::uint64_t>(intervalNs, 1'000'000));
        timer->armed = true;
    }
    wake.notify_one();
}

// Prevents further firings but does not wait for a handler already running, so its argument must
// outlive that call.
void BuiltinPlatform::cancel(const std::shared_ptr<Timer>& timer) {
    std::lock_guard lock(mutex);
    timer->cancelled = true;
    std::erase(timers, timer);
}

void BuiltinPlatform::ensureThreadLocked() {
    if (!worker.joinable()) {
        worker = std::thread([this] { run(); });
    }
}

void BuiltinPlatform::run() {
    std::unique_lock lock(mutex);
    while (!stopping) {
        // Queued work goes ahead of due timers, and the loop starts over after each item to see
        // what changed while the mutex was free.
        if (!work.empty()) {
            const Work item = work.front();
            work.pop_front();
            lock.unlock();
            item.function(item.argument);
            lock.lock();
            continue;
        }
        auto next = std::min_element(timers.begin(), timers.end(),
            [](const auto& a, const auto& b) { return a->due < b->due; });
        if (next == timers.end()) {
            wake.wait(lock);
            continue;
        }
        if ((*next)->due > Clock::now()) {
            // A copy: the timer may be cancelled and freed while this thread waits.
            const Clock::time_point due = (*next)->due;
            // May wake early for new work, an earlier timer or the stop, so everything is looked
            // at afresh.
            wake.wait_until(lock, due);
            continue;
        }
        std::shared_ptr<Timer> due = *next;
        // Like a dispatch timer, a late timer fires once and then keeps its interval from now.
        due->due += due->interval;
        // With a 10 ms interval and a due time of 100 ms, firing at 104 sets 110, but firing at
        // 135 sets 145 rather than catching up on the missed ones.
        if (due->due < Clock::now()) {
            due->due = Clock::now() + due->interval;
        }
        lock.unlock();
        due->handler(due->argument);
        lock.lock();
    }
}

} // namespace quavermint::driver
