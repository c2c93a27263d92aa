/*
 * Checks a manual executor that holds blocks until the test runs them and whose clock moves only
 * on request. The tests record the order of the blocks, and the clock each one sees, to show that
 * blocks queued by other blocks are picked up in the same run.
 */
#include "platform/os/ManualExecutor.h"

#include <gtest/gtest.h>

#include <vector>

namespace quavermint::os {
namespace {

using namespace std::chrono_literals;

TEST(ManualExecutor, RunsNothingUntilAskedAndThenEverythingQueuedMeanwhile)
{
    ManualExecutor executor;
    std::vector<int> order;
    executor.async([&] {
        order.push_back(1);
        // Queued while runPending() is already working, yet run by that same call, behind block 2;
        // hence the count of 3.
        executor.async([&] { order.push_back(3); });
    });
    executor.async([&] { order.push_back(2); });
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(executor.runPending(), 3u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(ManualExecutor, ClockMovesOnlyWithAdvanceAndDelayedBlocksRunInDeadlineOrder)
{
    ManualExecutor executor;
    const auto start = executor.now();
    std::vector<std::pair<int, std::chrono::steady_clock::duration>> seen;
    auto record = [&](int value) { seen.emplace_back(value, executor.now() - start); };
    executor.asyncAfter(3s, [&] { record(3); });
    executor.asyncAfter(1s, [&] {
        record(1);
        // Queued when the clock reads 1 s, so it is due at 2 s and must overtake the 3 s block
        // that was queued before it.
        executor.asyncAfter(1s, [&] { record(2); });
    });
    executor.asyncAfter(10s, [&] { record(10); });

    EXPECT_EQ(executor.advance(5s), 3u);
    EXPECT_EQ(executor.now() - start, 5s);
    const std::vector<std::pair<int, std::chrono::steady_clock::duration>> expected{{1, 1s}, {2, 2s}, {3, 3s}};
    EXPECT_EQ(seen, expected) << "each block saw the clock at its own deadline";
    EXPECT_EQ(executor.pendingCount(), 1u);
}

TEST(ManualExecutor, SyncRunsWhatIsPendingThenTheBlock)
{
    ManualExecutor executor;
    std::vector<int> order;
    executor.async([&] { order.push_back(1); });
    executor.sync([&] { order.push_back(2); });
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

} // namespace
} // namespace quavermint::os
