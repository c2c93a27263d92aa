#include "platform/apps/AudioAppListScanner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>

namespace quavermint {
namespace {

using Apps = std::vector<AudioApp>;

AudioApp app(const std::string& bundleId, const std::string& name, std::int32_t pid, bool playing,
             std::vector<std::uint8_t> icon = {}) {
    return AudioApp{bundleId, name, pid, playing, std::move(icon)};
}

// Hands the scanner one scripted list per scan: the scanner's lister blocks until the test queues
// the next list, so the test knows exactly which lists were judged, without timing. After a restart
// the released scan may still be waiting in the lister beside the new one, so callers are counted,
// not flagged.
class ScriptedLister {
public:
    AudioAppListScanner::Lister lister() {
        return [this](bool withIcons) {
            std::unique_lock lock(mutex_);
            lastWithIcons_ = withIcons;
            if (closed_) {
                return last_;
            }
            const std::uint64_t round = dismissals_;
            ++waiting_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return dismissals_ != round || !queue_.empty(); });
            if (dismissals_ != round) {
                // dismissWaiting took this caller off the waiting count already.
                --leaving_;
                changed_.notify_all();
                return last_; // nothing new, so nothing more reaches the callback
            }
            --waiting_;
            Item item = std::move(queue_.front());
            queue_.pop_front();
            if (item.fail) {
                throw std::runtime_error("the sound server went away");
            }
            last_ = item.apps;
            return std::move(item.apps);
        };
    }

    void push(Apps apps) { enqueue(Item{std::move(apps), false}); }
    void pushFailure() { enqueue(Item{{}, true}); }

    // Waits until every queued list was taken and judged, every dismissed caller has left, and the
    // scanner asks for the next.
    void waitUntilIdle() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return queue_.empty() && leaving_ == 0 && waiting_ > 0; });
    }

    // Lets every caller waiting now return the last list again (no change); later callers wait as
    // before.
    void dismissWaiting() {
        std::lock_guard lock(mutex_);
        dismissLocked();
    }

    // Lets a waiting lister return (the last list again, which is no change), and every later call
    // at once, so the scanner can stop.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dismissLocked();
    }

    bool lastWithIcons() {
        std::lock_guard lock(mutex_);
        return lastWithIcons_;
    }

private:
    struct Item {
        Apps apps;
        bool fail;
    };
    void enqueue(Item item) {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(item));
        changed_.notify_all();
    }
    void dismissLocked() {
        leaving_ += waiting_;
        waiting_ = 0;
        ++dismissals_;
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Item> queue_;
    int waiting_ = 0;               // callers blocked in the lister, waiting for a list
    int leaving_ = 0;               // dismissed callers that have not returned yet
    std::uint64_t dismissals_ = 0;
    bool closed_ = false;
    bool lastWithIcons_ = false;
    Apps last_;
};

// Collects what reached the callback.
class Received {
public:
    AudioAppListScanner::Callback callback() {
        return [this](Apps apps) {
            std::lock_guard lock(mutex_);
            lists_.push_back(std::move(apps));
        };
    }
    std::vector<Apps> lists() {
        std::lock_guard lock(mutex_);
        return lists_;
    }

private:
    std::mutex mutex_;
    std::vector<Apps> lists_;
};

class AudioAppListScannerTest : public testing::Test {
protected:
    void TearDown() override {
        script.close();
        scanner.stop();
    }

    // Queues the lists one by one and lets the scanner judge each.
    void scan(const std::vector<Apps>& lists) {
        for (const Apps& apps : lists) {
            script.push(apps);
            script.waitUntilIdle();
        }
    }

    ScriptedLister script;
    Received received;
    AudioAppListScanner scanner{script.lister()};
};

TEST_F(AudioAppListScannerTest, FirstListAlwaysReachesTheCallbackEvenEmpty) {
    scanner.start(received.callback(), 0, true);
    scan({Apps{}, Apps{}});
    ASSERT_EQ(received.lists().size(), 1u);
    EXPECT_TRUE(received.lists()[0].empty());
    EXPECT_TRUE(script.lastWithIcons());
}

TEST_F(AudioAppListScannerTest, OnlyBundleIdPlayingOrNameChangesCount) {
    scanner.start(received.callback(), 0, false);
    const Apps silent{app("org.example.Player", "Player", 100, false)};
    const Apps playing{app("org.example.Player", "Player", 100, true)};
    const Apps restarted{app("org.example.Player", "Player", 222, true, {1, 2, 3})};
    const Apps renamed{app("org.example.Player", "Player 2", 222, true)};
    const Apps otherId{app("org.example.Other", "Player 2", 222, true)};
    const Apps longer{app("org.example.Other", "Player 2", 222, true), app("a", "a", 1, false)};

    scan({silent, silent, playing, restarted, renamed, otherId, longer, longer});

    const std::vector<Apps> lists = received.lists();
    ASSERT_EQ(lists.size(), 5u) << "silent, playing, renamed, otherId, longer";
    EXPECT_FALSE(lists[0][0].playing);
    EXPECT_TRUE(lists[1][0].playing);
    EXPECT_EQ(lists[2][0].name, "Player 2");
    EXPECT_EQ(lists[2][0].pid, 222);
    EXPECT_EQ(lists[3][0].bundleId, "org.example.Other");
    EXPECT_EQ(lists[4].size(), 2u);

    scan({silent, silent});
    EXPECT_EQ(received.lists().size(), 6u) << "back to the first list is a change again";
}

TEST_F(AudioAppListScannerTest, RestartHandsOverTheFirstListAgain) {
    const Apps apps{app("org.example.Player", "Player", 100, false)};
    scanner.start(received.callback(), 0, false);
    scan({apps, apps});
    script.close();
    scanner.stop();

    ScriptedLister second;
    AudioAppListScanner other{second.lister()};
    Received again;
    other.start(again.callback(), 0, false);
    second.push(apps);
    second.waitUntilIdle();
    second.push(apps);
    second.waitUntilIdle();
    second.close();
    other.stop();
    EXPECT_EQ(received.lists().size(), 1u);
    EXPECT_EQ(again.lists().size(), 1u);
}

TEST_F(AudioAppListScannerTest, StartAgainBeginsWithAnEmptyLastList) {
    const Apps apps{app("org.example.Player", "Player", 100, false)};
    scanner.start(received.callback(), 0, false);
    scan({apps});
    // The old scan now waits in the lister for its next list. The new start must not wait for it.
    scanner.start(received.callback(), 0, false);
    // The old scan's lister returns (nothing new) and its thread ends without a callback; the new
    // scan's first call, when it came already, returns the same list, which is its first.
    script.dismissWaiting();
    script.waitUntilIdle();
    scan({apps, apps});
    ASSERT_EQ(received.lists().size(), 2u) << "the same list once per start";
}

TEST_F(AudioAppListScannerTest, EmptyCallbackLeavesTheRunningScanAlone) {
    scanner.start(received.callback(), 0, false);
    scan({Apps{}});
    scanner.start(nullptr, 0, false);
    scan({Apps{app("a", "a", 1, true)}});
    EXPECT_EQ(received.lists().size(), 2u);
}

TEST_F(AudioAppListScannerTest, ThrowingCallbackOrListerDoesNotEndTheScan) {
    int calls = 0;
    std::vector<Apps> delivered;
    scanner.start(
        [&](Apps apps) {
            ++calls;
            if (calls == 1) {
                throw std::runtime_error("host callback failed");
            }
            delivered.push_back(std::move(apps));
        },
        0, false);
    script.push(Apps{app("a", "a", 1, false)});
    script.waitUntilIdle();
    script.pushFailure();
    script.waitUntilIdle();
    script.push(Apps{app("a", "a", 1, true)});
    script.waitUntilIdle();
    script.close();
    scanner.stop();
    EXPECT_EQ(calls, 2);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_TRUE(delivered[0][0].playing);
}

TEST(AudioAppListScanner, StopDuringTheWaitReturnsWithoutWaitingOutTheInterval) {
    std::promise<void> firstList;
    std::atomic<int> lists{0};
    AudioAppListScanner scanner([&lists](bool) {
        ++lists;
        return Apps{app("a", "a", 1, false)};
    });
    bool signalled = false;
    scanner.start(
        [&](Apps) {
            if (!signalled) {
                signalled = true;
                firstList.set_value();
            }
        },
        60 * 60 * 1000, false);
    firstList.get_future().wait();
    scanner.stop(); // an hour-long wait would hold the test far past its time-out
    scanner.stop(); // and again: nothing to do
    EXPECT_EQ(lists.load(), 1) << "the stop cut the wait short instead of letting another scan run";
}

TEST(AudioAppListScanner, StopWhenIdleListsNothingAndLeavesNoStopBehind) {
    std::atomic<int> lists{0};
    AudioAppListScanner scanner([&lists](bool) {
        ++lists;
        return Apps{app("a", "a", 1, false)};
    });
    scanner.stop();
    scanner.stop();
    EXPECT_EQ(lists.load(), 0) << "stopping an idle scanner starts no scan";

    std::promise<Apps> firstList;
    bool delivered = false;
    scanner.start(
        [&](Apps apps) {
            if (!delivered) {
                delivered = true;
                firstList.set_value(std::move(apps));
            }
        },
        60 * 60 * 1000, false);
    auto first = firstList.get_future();
    ASSERT_EQ(first.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "an earlier stop must not end the next scan before its first list";
    EXPECT_EQ(first.get().size(), 1u);
    scanner.stop();
}

} // namespace
} // namespace quavermint
