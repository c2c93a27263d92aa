#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace quavermint::os {

// The list of blocks behind a dispatch queue: ready blocks in order, delayed blocks by deadline.
// Worker threads take() blocks and run them; serial queues have one worker, the global queue a
// few. Thread-safe.
class BlockQueue final {
public:
    using Clock = std::chrono::steady_clock;

    explicit BlockQueue(std::string label) : label_(std::move(label)) {}
    BlockQueue(const BlockQueue&) = delete;
    BlockQueue& operator=(const BlockQueue&) = delete;

    void push(std::function<void()> block);
    void pushAt(Clock::time_point deadline, std::function<void()> block);
    // Waits for the next block that is ready or due and hands it out; an empty function once the
    // queue is closed and no ready block is left (delayed blocks not yet due are dropped then).
    std::function<void()> take();
    void close();

    const std::string& label() const noexcept { return label_; }

    // Runs a block as a worker does: an exception is logged with the queue's label, not passed on.
    void run(const std::function<void()>& block) const noexcept;

private:
    const std::string label_;
    std::mutex mutex_; // guards the members below
    std::condition_variable wake_;
    std::deque<std::function<void()>> ready_;
    // Keyed by deadline, then by arrival, so equal deadlines keep their order.
    std::map<std::pair<Clock::time_point, std::uint64_t>, std::function<void()>> delayed_;
    std::uint64_t arrivals_ = 0;
    bool closed_ = false;
};

} // namespace quavermint::os
