// The meter's ballistics alone: bars fall 7 % a tick, peaks hold a second, the printed hold moves
// at most every 200 ms, and a new take starts the holds afresh.
#include "app/vst/editor/MeterBallistics.h"

#include <gtest/gtest.h>

namespace {

using quavermint::MeterBallistics;

TEST(MeterBallistics, ABarRisesAtOnceAndFallsSevenPercentATick) {
    MeterBallistics meter;
    meter.update({0.5f, 0.25f, 0.4f, 0.2f}, 1000);
    EXPECT_FLOAT_EQ(meter.levels()[0], 0.5f);
    // The four values are independent; the first and the last are enough to show that the order is
    // kept.
    EXPECT_FLOAT_EQ(meter.levels()[3], 0.2f);
    meter.update({0.0f, 0.0f, 0.0f, 0.0f}, 1033);
    // The fall multiplies the bar by 0.93 at each update: 0.5 becomes 0.465. A louder input at the
    // next update replaces the bar at once.
    EXPECT_FLOAT_EQ(meter.levels()[0], 0.5f * 0.93f);
    meter.update({0.9f, 0.0f, 0.0f, 0.0f}, 1066);
    EXPECT_FLOAT_EQ(meter.levels()[0], 0.9f);
}

TEST(MeterBallistics, APeakHoldsOneSecondThenFallsToTheSignal) {
    MeterBallistics meter;
    std::uint32_t now = 5000;
    meter.update({0.8f, 0.0f, 0.0f, 0.0f}, now);
    EXPECT_FLOAT_EQ(meter.shownPeakHold()[0], 0.8f);
    // 30 steps of 33 ms make 990 ms, so the hold of one second has not run out.
    for (int tick = 0; tick < 30; ++tick) { // just under a second
        now += 33;
        meter.update({0.1f, 0.0f, 0.0f, 0.0f}, now);
    }
    EXPECT_FLOAT_EQ(meter.shownPeakHold()[0], 0.8f);
    // From 0.8 the hold needs about 29 falls to reach 0.1, as 0.93^29 is about 0.12; the 200 ticks
    // leave ample room.
    for (int tick = 0; tick < 200; ++tick) {
        now += 33;
        meter.update({0.1f, 0.0f, 0.0f, 0.0f}, now);
    }
    EXPECT_FLOAT_EQ(meter.shownPeakHold()[0], 0.1f) << "the hold falls until it meets the signal";
}

TEST(MeterBallistics, ThePrintedHoldChangesAtMostEvery200Ms) {
    MeterBallistics meter;
    meter.update({0.2f, 0.0f, 0.0f, 0.0f}, 10'000);
    // Only 100 ms after the first print, so the old value stays. The next update completes the 200
    // ms and shows 0.6.
    meter.update({0.6f, 0.0f, 0.0f, 0.0f}, 10'100);
    EXPECT_FLOAT_EQ(meter.shownPeakHold()[0], 0.2f);
    meter.update({0.6f, 0.0f, 0.0f, 0.0f}, 10'200);
    EXPECT_FLOAT_EQ(meter.shownPeakHold()[0], 0.6f);
}

TEST(MeterBallistics, ANewTakeStartsTheHoldsAfresh) {
    MeterBallistics meter;
    meter.update({0.7f, 0.7f, 0.0f, 0.0f}, 1000);
    meter.resetPeaks();
    EXPECT_FLOAT_EQ(meter.shownPeakHold()[0], 0.0f);
    // Only 33 ms after the first update, and still printed: the reset also ends the 200 ms wait.
    meter.update({0.1f, 0.1f, 0.0f, 0.0f}, 1033);
    EXPECT_FLOAT_EQ(meter.shownPeakHold()[1], 0.1f);
}

} // namespace
