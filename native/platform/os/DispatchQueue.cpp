#include "platform/os/DispatchQueue.h"

#include "platform/os/BlockQueue.h"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <future>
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

// Runs `block` on `blocks` and waits for it; its exception comes back to the caller.
void runAndWait(BlockQueue& blocks, const std::function<void()>& block)
{
    std::promise<void> done;
    auto finished = done.get_future();
    blocks.push([&block, &done] {
        try {
            if (block) {
                block();
            }
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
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
    thread_ = std::thread([blocks = blocks_] { work(blocks); });
}

DispatchQueue::~DispatchQueue()
{
    blocks_->close();
    if (isCurrent()) {
        thread_.detach(); // the thread ends when this block returns; it holds the block list
    } else {
        thread_.join();
    }
}

void DispatchQueue::async(std::function<void()> block) { blocks_->push(std::move(block)); }

void DispatchQueue::asyncAfter(Clock::duration delay, std::function<void()> block)
{
    blocks_->pushAt(Clock::now() + delay, std::move(block));
}

void DispatchQueue::sync(const std::function<void()>& block)
{
    if (isCurrent()) {
        if (block) {
            block();
        }
        return;
    }
    runAndWait(*blocks_, block);
}

bool DispatchQueue::isCurrent() const noexcept { return currentQueue == blocks_.get(); }

IDispatchQueue& globalQueue(QualityOfService)
{
    static GlobalPool pool;
    return pool;
}

} // namespace quavermint::os
