#include "platform/os/DispatchQueue.h"
#include "support/LogLineCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quavermint::os {
namespace {

// Four producers queue numbered blocks; each block checks that no other block of the queue runs
// beside it and that each producer's blocks arrive in order.
TEST(DispatchQueue, RunsBlocksOneAtATimeInTheOrderEachThreadQueuedThem)
{
    DispatchQueue queue("com.quavermint.test.serial");
    constexpr int kProducers = 4;
    constexpr int kBlocks = 500;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::vector<int> lastSeen(kProducers, -1); // touched only by the queue's blocks
    int outOfOrder = 0;

    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kBlocks; ++i) {
                queue.async([&, p, i] {
                    overlaps += inside.fetch_add(1) != 0 ? 1 : 0;
                    outOfOrder += lastSeen[p] + 1 != i ? 1 : 0;
                    lastSeen[p] = i;
                    inside.fetch_sub(1);
                });
            }
        });
    }
    for (std::thread& producer : producers) {
        producer.join();
    }
    queue.sync([] {});

    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(outOfOrder, 0);
    EXPECT_EQ(lastSeen, std::vector<int>(kProducers, kBlocks - 1)) << "the empty sync waited for every block";
}

TEST(DispatchQueue, SyncFromItsOwnBlockRunsAtOnceInsteadOfDeadlocking)
{
    DispatchQueue queue("com.quavermint.test.reentrant");
    std::vector<int> order;
    queue.sync([&] {
        order.push_back(1);
        queue.sync([&] { order.push_back(2); });
        order.push_back(3);
    });
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(DispatchQueue, SyncPassesTheBlocksExceptionToTheCaller)
{
    DispatchQueue queue("com.quavermint.test.sync-throws");
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
    int after = 0;
    queue.sync([&] { after = 1; });
    EXPECT_EQ(after, 1) << "the queue goes on";
}

TEST(DispatchQueue, AsyncBlockThatThrowsIsLoggedAndTheQueueGoesOn)
{
    test::LogLineCapture log;
    DispatchQueue queue("com.quavermint.test.async-throws");
    queue.async([] { throw std::runtime_error("broken block"); });
    int after = 0;
    queue.sync([&] { after = 1; });
    EXPECT_EQ(after, 1);
    EXPECT_EQ(log.count("DispatchQueue 'com.quavermint.test.async-throws': a block threw: broken block",
                        spdlog::level::err),
              1);
}

TEST(DispatchQueue, DelayedBlocksRunInDeadlineOrderAfterReadyOnes)
{
    DispatchQueue queue("com.quavermint.test.delayed");
    std::mutex mutex;
    std::vector<int> order;
    std::promise<void> done;
    auto record = [&](int value) {
        std::lock_guard lock(mutex);
        order.push_back(value);
    };
    // The queue's thread starts with its first block: start it before the deadlines are taken, so
    // that its start does not fall into the 15 ms between them.
    queue.async([] {});
    queue.sync([] {});
    queue.asyncAfter(std::chrono::milliseconds(20), [&] {
        record(3);
        done.set_value();
    });
    queue.asyncAfter(std::chrono::milliseconds(5), [&] { record(2); });
    queue.async([&] { record(1); });
    done.get_future().wait();
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(DispatchQueue, DestructionRunsTheQueuedBlocksFirst)
{
    std::atomic<int> ran{0};
    {
        DispatchQueue queue("com.quavermint.test.drain");
        std::promise<void> release;
        auto gate = release.get_future().share();
        queue.async([gate] { gate.wait(); });
        for (int i = 0; i < 10; ++i) {
            queue.async([&] { ran.fetch_add(1); });
        }
        queue.asyncAfter(std::chrono::hours(1), [&] { ran.fetch_add(100); });
        release.set_value();
    }
    EXPECT_EQ(ran.load(), 10) << "ready blocks ran; the one due in an hour was dropped";
}

TEST(DispatchQueue, MayBeDestroyedByItsOwnBlock)
{
    auto queue = std::make_unique<DispatchQueue>("com.quavermint.test.self");
    DispatchQueue* raw = queue.get();
    std::promise<bool> wasCurrent;
    raw->async([&wasCurrent, owned = std::make_shared<std::unique_ptr<DispatchQueue>>(std::move(queue))]() mutable {
        wasCurrent.set_value((*owned)->isCurrent());
        owned->reset(); // the last owner goes away on the queue's own thread
    });
    EXPECT_TRUE(wasCurrent.get_future().get());
}

// Before anything is queued a sync() block runs on the caller's thread, as the queue; blocks it
// queues run after it, on the queue's thread.
TEST(DispatchQueue, SyncOnAnIdleQueueRunsOnTheCallerAndWhatItQueuesRunsAfterIt)
{
    DispatchQueue queue("com.quavermint.test.idle-sync");
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<std::string> order; // touched by one block at a time
    std::thread::id syncThread;
    std::thread::id asyncThread;
    bool currentInside = false;
    queue.sync([&] {
        syncThread = std::this_thread::get_id();
        currentInside = queue.isCurrent();
        queue.async([&] {
            asyncThread = std::this_thread::get_id();
            order.emplace_back("queued");
        });
        order.emplace_back("sync");
    });
    EXPECT_FALSE(queue.isCurrent()) << "the caller is itself again";
    queue.sync([] {});
    EXPECT_EQ(syncThread, caller);
    EXPECT_TRUE(currentInside);
    EXPECT_NE(asyncThread, caller);
    EXPECT_EQ(order, (std::vector<std::string>{"sync", "queued"}));
}

// Another thread queues a block and waits in sync() while a caller's sync() block runs on the caller:
// neither call blocks the other thread's progress, and neither block runs beside the first.
TEST(DispatchQueue, BlocksQueuedWhileASyncBlockRunsOnTheCallerWaitForIt)
{
    DispatchQueue queue("com.quavermint.test.lent");
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::vector<std::string> order; // touched by one block at a time
    auto enter = [&](const char* name) {
        overlaps += inside.fetch_add(1) != 0 ? 1 : 0;
        order.emplace_back(name);
    };
    std::promise<void> queued;
    std::thread other;
    queue.sync([&] {
        enter("first");
        other = std::thread([&] {
            queue.async([&] {
                enter("async");
                inside.fetch_sub(1);
            });
            queued.set_value(); // async returned while the first block still runs
            queue.sync([&] {
                enter("sync");
                inside.fetch_sub(1);
            });
        });
        queued.get_future().wait();
        inside.fetch_sub(1);
    });
    other.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "async", "sync"}));
}

TEST(DispatchQueue, SyncPassesTheBlocksExceptionOnAnIdleQueueAndTheQueueGoesOn)
{
    DispatchQueue queue("com.quavermint.test.idle-throws");
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
    EXPECT_FALSE(queue.isCurrent());
    std::promise<std::thread::id> ranOn;
    queue.async([&] { ranOn.set_value(std::this_thread::get_id()); });
    EXPECT_NE(ranOn.get_future().get(), std::this_thread::get_id());
}

// The last owner goes away in a sync() block that ran on the caller: what that block queued still runs.
TEST(DispatchQueue, MayBeDestroyedByASyncBlockThatRunsOnTheCaller)
{
    auto queue = std::make_unique<DispatchQueue>("com.quavermint.test.idle-self");
    DispatchQueue* raw = queue.get();
    std::promise<void> queuedRan;
    raw->sync([&] {
        raw->async([&] { queuedRan.set_value(); });
        queue.reset();
    });
    queuedRan.get_future().wait();
    EXPECT_EQ(queue, nullptr);
}

TEST(GlobalQueue, RunsBlocksConcurrentlyAndSyncWaitsForItsOwn)
{
    IDispatchQueue& global = globalQueue(QualityOfService::utility);
    std::promise<void> firstStarted;
    std::promise<void> release;
    auto released = release.get_future().share();
    global.async([&, released] {
        firstStarted.set_value();
        released.wait();
    });
    firstStarted.get_future().wait();
    int value = 0;
    global.sync([&] { value = 7; }); // runs although the first block still waits
    EXPECT_EQ(value, 7);
    release.set_value();
}

} // namespace
} // namespace quavermint::os
