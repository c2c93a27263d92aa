#pragma once

// Header-only so that the shared test-support library needs neither the capture nor the
// sound-server library: tests that include it link quavermint_capture and quavermint_hal_sim.
#include "platform/capture/CaptureClock.h"
#include "platform/hal/sim/SimWorld.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

namespace quavermint::test {

// A capture clock that reads a simulated world's time, so that a capture's retries, slices and
// limits follow the simulation instead of the wall clock:
// - now() is the world's simulated time (plus a fixed offset, so that it is never 0);
// - sleepFor() moves the world on by the duration (running its IO cycles on the sleeping thread),
//   so a one-second retry costs no real time;
// - waitUntil() returns once a move of the world past the deadline (by the test or by a sleeper)
//   has finished, with every IO cycle due by then run, or the condition holds; it looks again
//   every real millisecond.
class SimCaptureClock final : public ICaptureClock {
public:
    explicit SimCaptureClock(hal::sim::SimWorld& world) : world_(world) {}

    Clock::time_point now() const override { return kOffset + world_.simulatedTime(); }

    void sleepFor(Clock::duration duration) override
    {
        sleptNanos_.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count());
        {
            std::lock_guard lock(sleepsMutex_);
            sleeps_.push_back(duration);
        }
        world_.advance(std::chrono::duration_cast<std::chrono::nanoseconds>(duration));
    }

    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, Clock::time_point deadline,
                   const std::function<bool()>& done) override
    {
        while (!done() && kOffset + world_.settledTime() < deadline) {
            wake.wait_for(lock, std::chrono::milliseconds(1));
        }
    }

    // Everything sleepFor() was asked to sleep so far.
    std::chrono::nanoseconds slept() const { return std::chrono::nanoseconds(sleptNanos_.load()); }
    // Each sleep asked so far, in order.
    std::vector<Clock::duration> sleeps() const
    {
        std::lock_guard lock(sleepsMutex_);
        return sleeps_;
    }

private:
    static constexpr Clock::time_point kOffset{std::chrono::hours(1)};

    hal::sim::SimWorld& world_;
    std::atomic<std::int64_t> sleptNanos_{0};
    mutable std::mutex sleepsMutex_;
    std::vector<Clock::duration> sleeps_;
};

} // namespace quavermint::test
