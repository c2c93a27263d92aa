#pragma once

// A driver platform whose clock and workers the test drives: the host clock only moves with
// advance(), dispatched work waits until runPending(), timers fire inside advance() on the calling
// thread. Ticks are nanoseconds unless another timebase is given.
#include "driver/DriverPlatform.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace quavermint::test {

class ManualPlatform final {
public:
    explicit ManualPlatform(std::uint32_t numerator = 1, std::uint32_t denominator = 1);
    ManualPlatform(const ManualPlatform&) = delete;
    ManualPlatform& operator=(const ManualPlatform&) = delete;

    host::DriverPlatform table();

    std::uint64_t now() const;
    // Moves the clock forward by `ticks`, firing every timer that falls due on the way, in order.
    void advanceTicks(std::uint64_t ticks);
    // Moves the clock by a duration (converted with the timebase).
    void advance(std::chrono::nanoseconds duration);

    // Runs dispatched work, including work queued while it runs. Returns how many ran.
    int runPending();
    int pendingWork() const;

    // Timers the driver created and has not yet cancelled.
    int liveTimers() const;
    int timersCreated() const;
    int timersCancelled() const;
    int timersReleased() const;
    // Set when the driver used a timer after releasing it, or released one twice.
    bool misuseSeen() const;

private:
    struct Timer {
        void (*handler)(void*);
        void* argument;
        std::uint64_t due = 0;
        std::uint64_t interval = 0;
        bool armed = false;
        bool cancelled = false;
        bool released = false;
    };
    struct Work {
        void (*function)(void*);
        void* argument;
    };

    static std::uint64_t hostTime(void* context);
    static void timebase(void* context, std::uint32_t* numerator, std::uint32_t* denominator);
    static void dispatchAsync(void* context, void (*work)(void*), void* argument);
    static host::PlatformTimer* createTimer(void* context, void (*handler)(void*), void* argument);
    static void startTimer(void* context, host::PlatformTimer* timer, std::uint64_t startNs, std::uint64_t intervalNs,
        std::uint64_t leewayNs);
    static void cancelTimer(void* context, host::PlatformTimer* timer);
    static void releaseTimer(void* context, host::PlatformTimer* timer);

    std::uint64_t ticksFromNs(std::uint64_t ns) const;
    Timer* checked(host::PlatformTimer* timer);

    const std::uint32_t numerator;
    const std::uint32_t denominator;
    mutable std::mutex mutex; // guards everything below; never held while driver code runs
    std::uint64_t clock = 1'000'000'000; // not 0: a zero anchor would hide clock bugs
    std::deque<Work> work;
    std::vector<std::unique_ptr<Timer>> timers; // kept until the platform goes, to catch late use
    int cancelled = 0;
    int released = 0;
    bool misuse = false;
};

} // namespace quavermint::test
