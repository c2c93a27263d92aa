#pragma once

// The platform the module uses unless a harness installs its own: CLOCK_MONOTONIC in nanoseconds
// (timebase 1/1) and one worker thread that runs dispatched work and timer handlers in order of
// their due time. The thread starts with the first work or timer and is joined when the object goes
// (the module's unload); work still queued then is dropped.
//
// Kept inside the module rather than taken from the shared OS layer: the module is loaded into a
// foreign process and must bring no logger, no D-Bus library and no process-wide queues of its own
// whose threads could outlive an unload.
#include "driver/DriverPlatform.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quavermint::driver {

class BuiltinPlatform final {
public:
    BuiltinPlatform() = default;
    ~BuiltinPlatform();
    BuiltinPlatform(const BuiltinPlatform&) = delete;
    BuiltinPlatform& operator=(const BuiltinPlatform&) = delete;

    // The C table over this object.
    host::DriverPlatform table();

private:
    using Clock = std::chrono::steady_clock;
    struct Work {
        void (*function)(void*);
        void* argument;
    };
    struct Timer {
        void (*handler)(void*);
        void* argument;
        Clock::time_point due;
        Clock::duration interval{};
        bool armed = false;     // guarded by mutex
        bool cancelled = false; // guarded by mutex
    };
    // What the driver holds: a PlatformTimer* is one of these.
    struct TimerHandle {
        std::shared_ptr<Timer> timer;
    };

    static std::uint64_t hostTime(void* context);
    static void timebase(void* context, std::uint32_t* numerator, std::uint32_t* denominator);
    static void dispatchAsync(void* context, void (*work)(void*), void* argument);
    static host::PlatformTimer* createTimer(void* context, void (*handler)(void*), void* argument);
    static void startTimer(void* context, host::PlatformTimer* timer, std::uint64_t startNs, std::uint64_t intervalNs,
        std::uint64_t leewayNs);
    static void cancelTimer(void* context, host::PlatformTimer* timer);
    static void releaseTimer(void* context, host::PlatformTimer* timer);

    void post(Work work);
    void arm(const std::shared_ptr<Timer>& timer, std::uint64_t startNs, std::uint64_t intervalNs);
    void cancel(const std::shared_ptr<Timer>& timer);
    void ensureThreadLocked();
    void run();

    std::mutex mutex; // guards everything below and the armed/cancelled flags of every timer
    std::condition_variable wake;
    std::deque<Work> work;
    std::vector<std::shared_ptr<Timer>> timers; // armed, not cancelled
    bool stopping = false;
    std::thread worker;
};

} // namespace quavermint::driver
