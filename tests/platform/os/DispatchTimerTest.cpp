/*
 * Checks when a timer fires and when it stops, first on a clock the test moves by hand and then on
 * a real queue. In the fixture tests time passes only through executor.advance(), so firing counts
 * are exact and nothing sleeps. The last test holds the first handler inside a future, which lets
 * it tell cancel() from cancelAndWait() while that handler is still running.
 */
#include "platform/os/DispatchQueue.h"
#include "platform/os/DispatchTimer.h"
#include "platform/os/ManualExecutor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace quavermint::os {
namespace {

using namespace std::chrono_literals;

class TimerOnManualQueue : public testing::Test {
protected:
    // Must stay above the timer, which is built on it; members are destroyed in reverse, so the
    // timer goes first.
    ManualExecutor executor;
    DispatchTimer timer{executor};
    int fired = 0;

    void SetUp() override { timer.setHandler([this] { ++fired; }); }
};

TEST_F(TimerOnManualQueue, FiresAfterTheStartAndThenEveryInterval)
{
    timer.schedule(2s, 1s, 100ms);
    timer.resume();
    executor.advance(1999ms);
    EXPECT_EQ(fired, 0);
    executor.advance(1ms);
    EXPECT_EQ(fired, 1);
    // The clock stands at 2 s, so firings at 3 s, 4 s and 5 s take the count from 1 to 4.
    executor.advance(3s);
    EXPECT_EQ(fired, 4);
}

TEST_F(TimerOnManualQueue, DoesNothingUntilResumed)
{
    timer.schedule(0s, 1s);
    executor.advance(5s);
    EXPECT_EQ(fired, 0);
    timer.resume();
    // The start has long passed and the clock does not move here. The five seconds spent suspended
    // give one firing, not one for each missed interval.
    executor.runPending();
    EXPECT_EQ(fired, 1);
}

TEST_F(TimerOnManualQueue, ZeroIntervalFiresOnce)
{
    timer.schedule(1s, 0s);
    timer.resume();
    executor.advance(10s);
    EXPECT_EQ(fired, 1);
}

TEST_F(TimerOnManualQueue, CancelStopsFutureFirings)
{
    timer.schedule(1s, 1s);
    timer.resume();
    executor.advance(2s);
    timer.cancel();
    executor.advance(10s);
    EXPECT_EQ(fired, 2);
    EXPECT_TRUE(timer.isCancelled());
}

TEST_F(TimerOnManualQueue, RescheduleReplacesThePendingFiring)
{
    timer.schedule(1s, 0s);
    timer.resume();
    // Discards the firing due at 1 s. The timer stays resumed, so no second resume() is needed.
    timer.schedule(5s, 0s);
    executor.advance(4s);
    EXPECT_EQ(fired, 0);
    executor.advance(1s);
    EXPECT_EQ(fired, 1);
}

TEST_F(TimerOnManualQueue, HandlerMayCancelItsOwnTimer)
{
    timer.setHandler([this] {
        ++fired;
        timer.cancelAndWait(); // must not wait for itself
    });
    timer.schedule(1s, 1s);
    timer.resume();
    executor.advance(5s);
    EXPECT_EQ(fired, 1);
}

// On a real queue: cancel() returns while the handler runs, lets it finish, and no handler starts
// afterwards; cancelAndWait() returns only once it has finished.
TEST(DispatchTimer, CancelNeverInterruptsARunningHandler)
{
    DispatchQueue queue("com.quavermint.test.timer");
    DispatchTimer timer(queue);
    std::promise<void> started;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> starts{0};
    std::atomic<bool> finished{false};
    std::atomic<bool> cancelled{false};
    std::atomic<int> lateStarts{0};
    timer.setHandler([&] {
        // The flag is set only after cancel() has returned, so a handler that reads true here
        // started too late.
        lateStarts += cancelled.load() ? 1 : 0;
        if (starts.fetch_add(1) == 0) {
            started.set_value();
            released.wait();
            finished = true;
        }
    });
    timer.schedule(0s, 1ms);
    timer.resume();
    started.get_future().wait();

    // If cancel() waited for the handler, the test would hang here, because the handler is
    // released only further down.
    timer.cancel();
    cancelled = true;
    EXPECT_FALSE(finished.load()) << "cancel did not wait for the handler";
    // cancelAndWait() blocks this thread until the handler is done, so the release has to come
    // from another one.
    std::thread releaser([&] { release.set_value(); });
    timer.cancelAndWait();
    EXPECT_TRUE(finished.load()) << "the running handler was allowed to finish";
    releaser.join();
    queue.sync([] {});
    EXPECT_EQ(lateStarts.load(), 0);
    EXPECT_EQ(starts.load(), 1);
}

} // namespace
} // namespace quavermint::os
