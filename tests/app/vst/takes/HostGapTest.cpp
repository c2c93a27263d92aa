#include "app/vst/takes/HostGap.h"

#include <gtest/gtest.h>

namespace quavermint {
namespace {

class HostGapTest : public testing::Test {
protected:
    bool suspendAt(double ms, bool recording = true)
    {
        return gap.suspend(recording, ms, [this] { ++timerStarts; });
    }
    std::optional<double> resumeAt(double ms)
    {
        return gap.resume(ms, [this] { ++timerStops; });
    }
    HostGap gap;
    int timerStarts = 0;
    int timerStops = 0;
};

TEST_F(HostGapTest, AHostBackAfter1200MsGets1200MsOfSilenceOnce)
{
    EXPECT_TRUE(suspendAt(10'000));
    EXPECT_TRUE(gap.isSuspended());
    EXPECT_FALSE(gap.takePendingBridge(10'500, 48000)) << "nothing to bridge while the host is away";
    const auto away = resumeAt(11'200);
    ASSERT_TRUE(away);
    EXPECT_DOUBLE_EQ(*away, 1200.0);
    EXPECT_EQ(timerStarts, 1);
    EXPECT_EQ(timerStops, 1);
    const auto bridge = gap.takePendingBridge(11'200, 48000);
    ASSERT_TRUE(bridge);
    EXPECT_DOUBLE_EQ(bridge->gapMs, 1200.0);
    EXPECT_EQ(bridge->frames, 57'600);
    EXPECT_FALSE(gap.takePendingBridge(11'300, 48000)) << "bridged exactly once";
}

TEST_F(HostGapTest, TheBridgeIsAtMostTheGracePeriod)
{
    suspendAt(0);
    resumeAt(2'900);
    const auto bridge = gap.takePendingBridge(4'500, 44100); // the record thread came late
    ASSERT_TRUE(bridge);
    EXPECT_DOUBLE_EQ(bridge->gapMs, 3000.0);
    EXPECT_EQ(bridge->frames, 132'300);
}

TEST_F(HostGapTest, AHostThatDoesNotComeBackEndsTheTakeAndNothingIsBridged)
{
    suspendAt(0);
    EXPECT_TRUE(gap.expire());
    EXPECT_FALSE(gap.isSuspended());
    EXPECT_FALSE(resumeAt(5'000));
    EXPECT_FALSE(gap.takePendingBridge(5'000, 48000));
    EXPECT_FALSE(gap.expire()) << "a late timer does nothing";
}

TEST_F(HostGapTest, SuspendOnlyWhileRecordingAndOnlyOnce)
{
    EXPECT_FALSE(suspendAt(0, false)) << "idle";
    EXPECT_FALSE(resumeAt(10)) << "resume without suspend";
    EXPECT_TRUE(suspendAt(100));
    EXPECT_FALSE(suspendAt(900)) << "the first time is kept";
    EXPECT_EQ(timerStarts, 1);
    EXPECT_DOUBLE_EQ(*resumeAt(1'100), 1000.0);
}

TEST_F(HostGapTest, StoppingTheTakeForgetsAPendingGap)
{
    suspendAt(0);
    resumeAt(500);
    gap.clear();
    EXPECT_FALSE(gap.takePendingBridge(600, 48000));
}

} // namespace
} // namespace quavermint
