#include "platform/os/BlockQueue.h"

#include "core/log/Log.h"

#include <exception>

namespace quavermint::os {

// Notifying under the lock: a block may end the queue's last owner as soon as it can be taken,
// so nothing of the queue may be touched after the lock is released.
void BlockQueue::push(std::function<void()> block)
{
    std::lock_guard lock(mutex_);
    ready_.push_back(std::move(block));
    wake_.notify_one();
}

void BlockQueue::pushAt(Clock::time_point deadline, std::function<void()> block)
{
    std::lock_guard lock(mutex_);
    delayed_.emplace(std::make_pair(deadline, arrivals_++), std::move(block));
    wake_.notify_all(); // every waiter re-checks the earliest deadline

}

std::function<void()> BlockQueue::take()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto now = Clock::now();
        while (!delayed_.empty() && delayed_.begin()->first.first <= now && !closed_) {
            ready_.push_back(std::move(delayed_.begin()->second));
            delayed_.erase(delayed_.begin());
        }
        if (!ready_.empty()) {
            auto block = std::move(ready_.front());
            ready_.pop_front();
            return block;
        }
        if (closed_) {
            delayed_.clear();
            return {};
        }
        if (delayed_.empty()) {
            wake_.wait(lock);
        } else {
            wake_.wait_until(lock, delayed_.begin()->first.first);
        }
    }
}

void BlockQueue::close()
{
    std::lock_guard lock(mutex_);
    closed_ = true;
    wake_.notify_all();
}

void BlockQueue::run(const std::function<void()>& block) const noexcept
{
    try {
        block();
    } catch (const std::exception& e) {
        QM_LOG_ERROR("DispatchQueue '{}': a block threw: {}", label_, e.what());
    } catch (...) {
        QM_LOG_ERROR("DispatchQueue '{}': a block threw", label_);
    }
}

} // namespace quavermint::os
