#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace quavermint {

// Where the system-audio source reads time and waits: its one-second retries, the watchdog's
// 50 ms slices and once-a-second checks, the 5 s no-callback and 20 s silence limits, and the
// IO callback's time of the last cycle. The service uses the steady clock (steadyCaptureClock);
// tests pass a clock that follows a simulated world, so that nothing sleeps for real.
class ICaptureClock {
public:
    using Clock = std::chrono::steady_clock;

    virtual ~ICaptureClock() = default;

    // Any thread, also an IO callback (the steady clock: one clock_gettime).
    virtual Clock::time_point now() const = 0;
    // Blocks the calling thread for `duration` of this clock's time.
    virtual void sleepFor(Clock::duration duration) = 0;
    // With `lock` held on entry and on return: waits on `wake` until `deadline` on this clock has
    // come or `done()` answers true (checked under the lock whenever the wait wakes). Whoever makes
    // `done()` true notifies `wake` after taking and releasing the same mutex.
    virtual void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                           Clock::time_point deadline, const std::function<bool()>& done) = 0;

    // now() in whole milliseconds since the clock's epoch.
    std::int64_t nowMillis() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
    }
};

// The process's steady clock. Lives until the process ends.
ICaptureClock& steadyCaptureClock();

} // namespace quavermint
