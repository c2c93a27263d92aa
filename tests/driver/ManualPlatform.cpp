/*
 * Stands in for the clock, work queue and timers a driver gets from its platform. The driver
 * reaches it through a table of static functions whose context is this object, and those calls
 * only record work and timers. The test thread then runs them: advanceTicks fires due timers and
 * runPending empties the queue. One mutex guards the state and is released around each callback,
 * so callbacks can use the table again.
 */
#include "driver/ManualPlatform.h"

#include <algorithm>

namespace quavermint::test {

ManualPlatform::ManualPlatform(std::uint32_t numerator_, std::uint32_t denominator_)
    : numerator(numerator_), denominator(denominator_) {}

// The table carries a raw pointer to this object, which must outlive any driver using it.
host::DriverPlatform ManualPlatform::table() {
    return host::DriverPlatform{this, &hostTime, &timebase, &dispatchAsync, &createTimer, &startTimer, &cancelTimer,
        &releaseTimer};
}

std::uint64_t ManualPlatform::now() const {
    std::lock_guard lock(mutex);
    return clock;
}

void ManualPlatform::advanceTicks(std::uint64_t ticks) {
    std::unique_lock lock(mutex);
    const std::uint64_t target = clock + ticks;
    // The earliest due timer is searched for again each round, since a handler may start or cancel
    // timers. Equal due times fire in order of creation. With the clock at 1000, a timer due at
    // 1010 with interval 10 and 25 ticks to go, it fires at 1010 and 1020, and the clock ends at
    // 1025.
    for (;;) {
        Timer* next = nullptr;
        for (const auto& timer : timers) {
            if (timer->armed && !timer->cancelled && timer->due <= target && (next == nullptr || timer->due < next->due)) {
                next = timer.get();
            }
        }
        if (next == nullptr) {
            break;
        }
        clock = std::max(clock, next->due);
        // Moved on before the handler runs, so a restart made inside the handler isn't
        // overwritten. An interval of 0 counts as 1, or the loop would never get past this timer.
        next->due += std::max<std::uint64_t>(next->interval, 1);
        lock.unlock();
        // The pointer stays valid without the lock because timers are never erased, even after
        // release.
        next->handler(next->argument);
        lock.lock();
    }
    clock = target;
}

void ManualPlatform::advance(std::chrono::nanoseconds duration) {
    advanceTicks(ticksFromNs(static_cast<std::uint64_t>(duration.count())));
}

int ManualPlatform::runPending() {
    int ran = 0;
    for (;;) {
        // Copied out and removed under the lock, then run without it, so the function can dispatch
        // more work, which this same loop picks up.
        Work item{};
        {
            std::lock_guard lock(mutex);
            if (work.empty()) {
                return ran;
            }
            item = work.front();
            work.pop_front();
        }
        item.function(item.argument);
        ++ran;
    }
}

int ManualPlatform::pendingWork() const {
    std::lock_guard lock(mutex);
    return static_cast<int>(work.size());
}

int ManualPlatform::liveTimers() const {
    std::lock_guard lock(mutex);
    return static_cast<int>(std::count_if(timers.begin(), timers.end(), [](const auto& t) { return !t->cancelled; }));
}

int ManualPlatform::timersCreated() const {
    std::lock_guard lock(mutex);
    return static_cast<int>(timers.size());
}

int ManualPlatform::timersCancelled() const {
    std::lock_guard lock(mutex);
    return cancelled;
}

int ManualPlatform::timersReleased() const {
    std::lock_guard lock(mutex);
    return released;
}

bool ManualPlatform::misuseSeen() const {
    std::lock_guard lock(mutex);
    return misuse;
}

std::uint64_t ManualPlatform::ticksFromNs(std::uint64_t ns) const {
    // Multiplying first keeps precision: with a 125/3 timebase, 100 ns gives 300 / 125 = 2 ticks,
    // while dividing first would give 0.
    return ns * denominator / numerator; // test durations stay far below overflow
}

// The caller must hold the mutex. A released timer is noted as misuse but still returned, as its
// memory is kept; a second release is caught here too.
ManualPlatform::Timer* ManualPlatform::checked(host::PlatformTimer* handle) {
    auto* timer = reinterpret_cast<Timer*>(handle);
    if (timer->released) {
        misuse = true;
    }
    return timer;
}

std::uint64_t ManualPlatform::hostTime(void* context) { return static_cast<ManualPlatform*>(context)->now(); }

void ManualPlatform::timebase(void* context, std::uint32_t* numerator, std::uint32_t* denominator) {
    auto* self = static_cast<ManualPlatform*>(context);
    *numerator = self->numerator;
    *denominator = self->denominator;
}

void ManualPlatform::dispatchAsync(void* context, void (*function)(void*), void* argument) {
    auto* self = static_cast<ManualPlatform*>(context);
    std::lock_guard lock(self->mutex);
    self->work.push_back(Work{function, argument});
}

host::PlatformTimer* ManualPlatform::createTimer(void* context, void (*handler)(void*), void* argument) {
    auto* self = static_cast<ManualPlatform*>(context);
    std::lock_guard lock(self->mutex);
    self->timers.push_back(std::make_unique<Timer>(Timer{handler, argument}));
    return reinterpret_cast<host::PlatformTimer*>(self->timers.back().get());
}

void ManualPlatform::startTimer(void* context, host::PlatformTimer* handle, std::uint64_t startNs,
    std::uint64_t intervalNs, std::uint64_t) {
    auto* self = static_cast<ManualPlatform*>(context);
    std::lock_guard lock(self->mutex);
    Timer* timer = self->checked(handle);
    // Both times count from the manual clock, and a restart replaces them. The leeway is ignored,
    // so firing is exact. A cancelled timer stays cancelled even if started again.
    timer->due = self->clock + self->ticksFromNs(startNs);
    timer->interval = self->ticksFromNs(intervalNs);
    timer->armed = true;
}

void ManualPlatform::cancelTimer(void* context, host::PlatformTimer* handle) {
    auto* self = static_cast<ManualPlatform*>(context);
    std::lock_guard lock(self->mutex);
    Timer* timer = self->checked(handle);
    // Repeated cancels count once, so timersCancelled gives the number of timers, not of calls.
    if (!timer->cancelled) {
        timer->cancelled = true;
        ++self->cancelled;
    }
}

void ManualPlatform::releaseTimer(void* context, host::PlatformTimer* handle) {
    auto* self = static_cast<ManualPlatform*>(context);
    std::lock_guard lock(self->mutex);
    Timer* timer = self->checked(handle);
    timer->released = true;
    ++self->released;
}

} // namespace quavermint::test
