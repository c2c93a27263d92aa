#pragma once

// Header-only like SimCaptureClock: tests that include it link quavermint_capture.
#include "platform/capture/CaptureClock.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>

namespace quavermint::test {

// A capture clock whose sleeps return at once: a capture's set-up retries cost no time, while
// now() and waitUntil() follow the steady clock as in the service (the watchdog's slices and
// limits stay real). Every sleep asked of it is counted by its duration.
class InstantCaptureClock final : public ICaptureClock {
public:
    Clock::time_point now() const override { return Clock::now(); }

    void sleepFor(Clock::duration duration) override
    {
        std::lock_guard lock(mutex_);
        ++sleeps_[duration];
    }

    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, Clock::time_point deadline,
                   const std::function<bool()>& done) override
    {
        wake.wait_until(lock, deadline, done);
    }

    // How often a sleep of exactly `duration` was asked.
    int sleepsOf(Clock::duration duration) const
    {
        std::lock_guard lock(mutex_);
        const auto found = sleeps_.find(duration);
        return found == sleeps_.end() ? 0 : found->second;
    }

    // How many sleeps of any duration were asked.
    int sleepCount() const
    {
        std::lock_guard lock(mutex_);
        int count = 0;
        for (const auto& entry : sleeps_) {
            count += entry.second;
        }
        return count;
    }

private:
    mutable std::mutex mutex_;
    std::map<Clock::duration, int> sleeps_; // bounded by the few durations the code asks for
};

} // namespace quavermint::test
