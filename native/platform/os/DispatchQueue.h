#pragma once

#include "platform/os/IDispatchQueue.h"
#include "platform/os/QualityOfService.h"

#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace quavermint::os {

class BlockQueue;

// A serial queue: blocks run one at a time, in the order queued (delayed blocks when due), on a
// thread of the queue's own. Named like the platform's queues ("com.quavermint.tap-rebuild").
//
// The thread starts with the first block queued. Until then a sync() runs its block on the caller's
// thread (nothing can be ahead of it), so a queue that only ever serves barriers and set-up calls
// costs no thread; a block queued meanwhile waits for it and starts the thread when it returns.
//
// A block that throws is logged ("DispatchQueue '<label>': a block threw: ...") and the queue goes
// on. Destruction runs the blocks already queued (not the delayed ones that are not yet due) and
// then ends the thread; it may also happen on the queue's own thread (a block that releases the
// last owner of the queue), in which case the thread ends after that block without waiting.
class DispatchQueue final : public IDispatchQueue {
public:
    explicit DispatchQueue(std::string label, QualityOfService qos = QualityOfService::defaultClass);
    ~DispatchQueue() override;
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    void async(std::function<void()> work) override;
    void asyncAfter(Clock::duration delay, std::function<void()> work) override;
    void sync(const std::function<void()>& work) override;
    Clock::time_point now() const override { return Clock::now(); }

    const std::string& label() const noexcept { return label_; }
    // True on the queue's own thread (inside one of its blocks).
    bool isCurrent() const noexcept;

private:
    enum class Worker { none, lentToCaller, running };
    // What happened to the queue while a caller's sync() ran its block.
    struct Lending {
        bool queueDestroyed = false;
        bool blocksQueued = false;
    };

    void ensureWorker();
    void runOnCaller(const std::function<void()>& block, const Lending& lending);

    const std::string label_;
    // Shared with the queue's thread, so that the thread may outlive the object (see above).
    std::shared_ptr<BlockQueue> blocks_;
    std::mutex workerMutex_; // guards the members below; never held while a block runs
    Worker worker_ = Worker::none;
    bool queuedWhileLent_ = false;
    Lending* lentTo_ = nullptr;
    std::thread thread_;
};

// The process's concurrent queue: blocks run on a small pool of threads, several at once. The
// quality of service is ignored (one pool). sync() waits for its block only. Lives until the
// process ends; blocks still queued then are dropped.
IDispatchQueue& globalQueue(QualityOfService qos = QualityOfService::defaultClass);

} // namespace quavermint::os
