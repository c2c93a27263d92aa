/*
 * Keeps ready blocks in a queue and delayed ones in a map sorted by due time, and runs them only
 * inside runPending(), advance() or sync(). The run mutex is held while blocks run; the data mutex
 * is released first, so a block can queue more work or read the clock.
 */
#include "platform/os/ManualExecutor.h"

#include <algorithm>

namespace quavermint::os {

ManualExecutor::ManualExecutor() : now_(Clock::now()) {}

void ManualExecutor::async(std::function<void()> work)
{
    std::lock_guard lock(mutex_);
    ready_.push_back(std::move(work));
}

void ManualExecutor::asyncAfter(Clock::duration delay, std::function<void()> work)
{
    std::lock_guard lock(mutex_);
    // The arrival number breaks ties: blocks due at the same moment run in the order queued, and
    // none replaces another in the map.
    delayed_.emplace(std::make_pair(now_ + delay, arrivals_++), std::move(work));
}

void ManualExecutor::sync(const std::function<void()>& work)
{
    std::lock_guard run(runMutex_);
    runPending();
    if (work) {
        work();
    }
}

ManualExecutor::Clock::time_point ManualExecutor::now() const
{
    std::lock_guard lock(mutex_);
    return now_;
}

std::function<void()> ManualExecutor::takeReady()
{
    std::lock_guard lock(mutex_);
    while (!delayed_.empty() && delayed_.begin()->first.first <= now_) {
        ready_.push_back(std::move(delayed_.begin()->second));
        delayed_.erase(delayed_.begin());
    }
    if (ready_.empty()) {
        return {};
    }
    auto work = std::move(ready_.front());
    ready_.pop_front();
    return work;
}

std::size_t ManualExecutor::runPending()
{
    std::lock_guard run(runMutex_);
    std::size_t count = 0;
    while (auto work = takeReady()) {
        work();
        ++count;
    }
    return count;
}

std::size_t ManualExecutor::advance(Clock::duration duration)
{
    std::lock_guard run(runMutex_);
    std::size_t count = runPending();
    Clock::time_point target;
    {
        std::lock_guard lock(mutex_);
        target = now_ + duration;
    }
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex_);
            if (delayed_.empty() || delayed_.begin()->first.first > target) {
                now_ = target;
                break;
            }
            // The clock stands at the block's due time while it runs. In advance(5s) with blocks
            // due at 2 s and 4 s, one that the first queues with a delay of 1 s falls due at 3 s
            // and runs before the second.
            now_ = std::max(now_, delayed_.begin()->first.first);
            work = std::move(delayed_.begin()->second);
            delayed_.erase(delayed_.begin());
        }
        work();
        ++count;
        count += runPending();
    }
    return count + runPending();
}

std::size_t ManualExecutor::pendingCount() const
{
    std::lock_guard lock(mutex_);
    return ready_.size() + delayed_.size();
}

} // namespace quavermint::os
