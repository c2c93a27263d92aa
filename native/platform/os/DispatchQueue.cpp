#include "platform/os/DispatchQueue.h"

#include "platform/os/BlockQueue.h"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <future>
#include <utility>
#include <vector>

namespace quavermint::os {

namespace {

// The queue whose block the calling thread is running (serial queues and the global pool).
thread_local const BlockQueue* currentQueue = nullptr;

void work(const std::shared_ptr<BlockQueue>& blocks)
{
    currentQueue = blocks.get();
    // Thread names hold 15 characters: keep the end of the label, where the queue's own name is.
    const std::string& label = blocks->label();
    const std::string name = label.size() > 15 ? label.substr(label.size() - 15) : label;
    pthread_setname_np(pthread_self(), name.c_str());
    while (auto block = blocks->take()) {
        blocks->run(block);
    }
    currentQueue = nullptr;
}

// `block` wrapped so that `done` tells its end, or its exception, to a caller that waits for it.
std::function<void()> waitedBlock(const std::function<void()>& block, std::promise<void>& done)
{
    return [&block, &done] {
        try {
            if (block) {
                block();
            }
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    };
}

// Runs `block` on `blocks` and waits for it; its exception comes back to the caller.
void runAndWait(BlockQueue& blocks, const std::function<void()>& block)
{
    std::promise<void> done;
    auto finished = done.get_future();
    blocks.push(waitedBlock(block, done));
    finished.get();
}

// The global queue: one pool of workers for every quality of service.
class GlobalPool final : public IDispatchQueue {
public:
    GlobalPool() : blocks_(std::make_shared<BlockQueue>("com.quavermint.global"))
    {
        const unsigned count = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
        for (unsigned i = 0; i < count; ++i) {
            workers_.emplace_back([blocks = blocks_] { work(blocks); });
        }
    }
    ~GlobalPool() override
    {
        blocks_->close();
        for (std::thread& worker : workers_) {
            worker.join();
        }
    }

    void async(std::function<void()> block) override { blocks_->push(std::move(block)); }
    void asyncAfter(Clock::duration delay, std::function<void()> block) override
    {
        blocks_->pushAt(Clock::now() + delay, std::move(block));
    }
    void sync(const std::function<void()>& block) override
    {
        if (currentQueue == blocks_.get()) {
            if (block) {
                block(); // a pool thread waiting for the pool could starve it
            }
            return;
        }
        runAndWait(*blocks_, block);
    }
    Clock::time_point now() const override { return Clock::now(); }

private:
    std::shared_ptr<BlockQueue> blocks_;
    std::vector<std::thread> workers_;
};

} // namespace

DispatchQueue::DispatchQueue(std::string label, QualityOfService)
    : label_(std::move(label)), blocks_(std::make_shared<BlockQueue>(label_))
{
}

DispatchQueue::~DispatchQueue()
{
    blocks_->close();
    {
        std::lock_guard lock(workerMutex_);
        if (lentTo_ != nullptr) {
            // Destroyed by the block a caller's sync() runs: that caller hands the queue back.
            *lentTo_ = {true, queuedWhileLent_};
            return;
        }
    }
    if (!thread_.joinable()) {
        return; // nothing was ever queued
    }
    if (isCurrent()) {
        thread_.detach(); // the thread ends when this block returns; it holds the block list
    } else {
        thread_.join();
    }
}

void DispatchQueue::async(std::function<void()> block)
{
    blocks_->push(std::move(block));
    ensureWorker();
}

void DispatchQueue::asyncAfter(Clock::duration delay, std::function<void()> block)
{
    blocks_->pushAt(Clock::now() + delay, std::move(block));
    ensureWorker();
}

void DispatchQueue::sync(const std::function<void()>& block)
{
    if (isCurrent()) {
        if (block) {
            block();
        }
        return;
    }
    Lending lending;
    {
        std::unique_lock lock(workerMutex_);
        if (worker_ == Worker::none) {
            worker_ = Worker::lentToCaller;
            lentTo_ = &lending;
            lock.unlock();
            runOnCaller(block, lending);
            return;
        }
    }
    std::promise<void> done;
    auto finished = done.get_future();
    blocks_->push(waitedBlock(block, done));
    ensureWorker();
    finished.get();
}

// Starts the thread unless it runs already or a caller's sync() holds the queue: that caller starts
// it once its block has returned, so the block queued now cannot run beside it.
void DispatchQueue::ensureWorker()
{
    std::lock_guard lock(workerMutex_);
    if (worker_ == Worker::none) {
        worker_ = Worker::running;
        thread_ = std::thread([blocks = blocks_] { work(blocks); });
    } else if (worker_ == Worker::lentToCaller) {
        queuedWhileLent_ = true;
    }
}

void DispatchQueue::runOnCaller(const std::function<void()>& block, const Lending& lending)
{
    const std::shared_ptr<BlockQueue> blocks = blocks_;
    const BlockQueue* const outer = currentQueue;
    currentQueue = blocks.get();
    auto handBack = [&] {
        currentQueue = outer;
        if (lending.queueDestroyed) {
            if (lending.blocksQueued) {
                std::thread([blocks] { work(blocks); }).detach(); // they run as they would have
            }
            return;
        }
        bool queued = false;
        {
            std::lock_guard lock(workerMutex_);
            lentTo_ = nullptr;
            worker_ = Worker::none;
            queued = std::exchange(queuedWhileLent_, false);
        }
        if (queued) {
            ensureWorker();
        }
    };
    try {
        if (block) {
            block();
        }
    } catch (...) {
        handBack();
        throw;
    }
    handBack();
}

bool DispatchQueue::isCurrent() const noexcept { return currentQueue == blocks_.get(); }

IDispatchQueue& globalQueue(QualityOfService)
{
    static GlobalPool pool;
    return pool;
}

} // namespace quavermint::os
