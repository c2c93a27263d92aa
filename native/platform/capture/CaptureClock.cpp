/*
 * Implements the capture clock directly on the standard steady clock and thread waits, with no
 * state of its own.
 */
#include "platform/capture/CaptureClock.h"

#include <thread>

namespace quavermint {
namespace {

class SteadyCaptureClock final : public ICaptureClock {
public:
    Clock::time_point now() const override { return Clock::now(); }

    void sleepFor(Clock::duration duration) override { std::this_thread::sleep_for(duration); }

    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, Clock::time_point deadline,
                   const std::function<bool()>& done) override
    {
        // The predicate form rechecks done() after spurious wakes; its result is dropped, so
        // callers test their condition again.
        wake.wait_until(lock, deadline, done);
    }
};

} // namespace

ICaptureClock& steadyCaptureClock()
{
    // Built on the first call; C++ makes that initialisation thread-safe.
    static SteadyCaptureClock clock;
    return clock;
}

} // namespace quavermint
