#pragma once

#include "platform/os/IDispatchQueue.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace quavermint::os {

// A queue for tests: nothing runs until the test says so, on the test's thread, and its clock only
// moves when the test moves it. Hand it to code that takes an IDispatchQueue&, then:
//
//     executor.runPending();        // every block queued so far (and those they queue)
//     executor.advance(2s);         // time moves on; delayed blocks and timers run as they fall due
//
// async/asyncAfter may be called from any thread; runPending/advance from one thread at a time.
// sync() runs everything pending and then its block, on the calling thread.
class ManualExecutor final : public IDispatchQueue {
public:
    ManualExecutor();

    void async(std::function<void()> work) override;
    void asyncAfter(Clock::duration delay, std::function<void()> work) override;
    void sync(const std::function<void()>& work) override;
    Clock::time_point now() const override;

    // Runs ready blocks (and delayed ones whose time has come) until none is left; returns how
    // many ran.
    std::size_t runPending();
    // Moves the clock on by `duration`, running each delayed block when its time comes (with the
    // ready blocks before it), then the ready blocks at the end. Returns how many ran.
    std::size_t advance(Clock::duration duration);
    // Ready blocks plus delayed ones.
    std::size_t pendingCount() const;

private:
    std::function<void()> takeReady();

    mutable std::mutex mutex_; // guards the members below
    Clock::time_point now_;
    std::deque<std::function<void()>> ready_;
    std::map<std::pair<Clock::time_point, std::uint64_t>, std::function<void()>> delayed_;
    std::uint64_t arrivals_ = 0;
    std::recursive_mutex runMutex_; // one runner at a time; a block may run sync() on this executor
};

} // namespace quavermint::os
