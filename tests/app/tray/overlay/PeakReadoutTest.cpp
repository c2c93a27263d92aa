// The floating recorder's peak readout on a clock the test drives: the hold, the 19 dB/s fall, the
// 200 ms throttle and the "No signal" warning.
#include "app/tray/overlay/PeakReadout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace quavermint {
namespace {

// Gives the text for a linear peak: 20 * log10(level) with one decimal. 0.5 is -6.02 dB and prints
// as -6.0, while 0.0001 is -80 dB and falls below the range that is written as a number.
TEST(PeakText, WritesDecibelsWithOneDecimalOrMinusInfinity)
{
    EXPECT_EQ(peakText(0.5f), "-6.0 dB");
    EXPECT_EQ(peakText(1.0f), "0.0 dB");
    EXPECT_EQ(peakText(0.0001f), "-inf");
}

// Pins the boundary from both sides: 10^(-60/20) = 0.001 already counts as -inf, and 0.1 dB above
// it is still a number. Zero has no logarithm, so it has to end in the same text.
TEST(PeakText, MinusSixtyDecibelsAndBelowIsMinusInfinity)
{
    EXPECT_EQ(peakText(std::pow(10.0f, -60.0f / 20.0f)), "-inf");
    EXPECT_EQ(peakText(std::pow(10.0f, -59.9f / 20.0f)), "-59.9 dB");
    EXPECT_EQ(peakText(0.0f), "-inf");
}

TEST(PeakReadoutTicks, UpdatesAtMostEveryTwoHundredMilliseconds)
{
    PeakReadout readout;
    EXPECT_TRUE(readout.tick(1000, 0.5f, false, 0.0)) << "the first tick shows";
    EXPECT_FALSE(readout.tick(1100, 0.5f, false, 0.0));
    // 199 ms after the shown tick is still refused. The refused ticks must not move the reference
    // time, or the tick at 1200 would be 1 ms after this one and be refused too.
    EXPECT_FALSE(readout.tick(1199, 0.5f, false, 0.0));
    EXPECT_TRUE(readout.tick(1200, 0.5f, false, 0.0));
}

TEST(PeakReadoutTicks, HoldsTheLoudestLevelForASecondThenFallsNineteenDecibelsASecond)
{
    PeakReadout readout;
    std::uint32_t now = 5000;
    readout.tick(now, 0.5f, false, 0.0);
    // 1.0 s held exactly: still -6.0 dB; the drop to silence starts the hold count.
    std::optional<PeakReadout::Reading> last;
    for (int i = 0; i < 10; ++i) {
        now += 100;
        // An empty optional means the throttle swallowed the tick, so `last` keeps the newest
        // reading that was shown. With 100 ms steps every second tick shows, the last of them at
        // 6000.
        if (auto r = readout.tick(now, 0.0f, false, 0.0)) {
            last = r;
        }
    }
    ASSERT_TRUE(last);
    EXPECT_EQ(last->text, "-6.0 dB") << "held through 1000 ms";
    // From 1001 ms on it falls: after one more second, 19 dB lower.
    for (int i = 0; i < 10; ++i) {
        now += 100;
        if (auto r = readout.tick(now, 0.0f, false, 0.0)) {
            last = r;
        }
    }
    EXPECT_EQ(last->text, "-25.0 dB");
    // Reads the held level itself, not the rounded text: -6.02 - 19 = -25.02 dB at 7000 ms.
    EXPECT_NEAR(20.0f * std::log10(readout.heldPeak()), -6.02f - 19.0f, 0.05f);
    // (60 - 25) / 19 = 1.85 s more reaches the floor; the next update after that is at 2.0 s.
    for (int i = 0; i < 20; ++i) {
        now += 100;
        if (auto r = readout.tick(now, 0.0f, false, 0.0)) {
            last = r;
        }
    }
    EXPECT_EQ(last->text, "-inf");
}

TEST(PeakReadoutTicks, ALouderLevelRaisesTheHoldAtOnceAndTheFallStopsAtTheLevel)
{
    PeakReadout readout;
    readout.tick(100, 0.1f, false, 0.0);
    EXPECT_EQ(readout.tick(300, 0.5f, false, 0.0)->text, "-6.0 dB");
    std::uint32_t now = 300;
    // Six seconds at 0.25 (-12.04 dB) is far longer than needed: after the one-second hold the
    // 6.02 dB down to that level take about 0.32 s. A fall without a floor would end far below it.
    for (int i = 0; i < 60; ++i) {
        now += 100;
        readout.tick(now, 0.25f, false, 0.0);
    }
    EXPECT_FLOAT_EQ(readout.heldPeak(), 0.25f) << "never below the current level";
}

TEST(PeakReadoutTicks, TheMillisecondCounterMayWrap)
{
    PeakReadout readout;
    readout.tick(0xffffff00u, 0.5f, false, 0.0);
    // The start lies 256 ms before the wrap, so the counter reads 44 here. Only an unsigned
    // difference gives the true 300 ms; comparing 44 with the earlier, larger value would make the
    // tick look too early.
    const auto reading = readout.tick(0xffffff00u + 300u, 0.5f, false, 0.0); // wraps past 0
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->text, "-6.0 dB");
}

TEST(PeakReadoutSilence, ThreeSilentSecondsOfATakeWarnAndAnySoundResets)
{
    PeakReadout readout;
    std::uint32_t now = 1000;
    double take = 10.0;
    std::vector<std::string> texts;
    // Moves the millisecond counter and the take's clock together. The 250 ms step is longer than
    // the 200 ms throttle, so each call yields a reading and the callers may dereference it
    // unchecked.
    auto step = [&](float level) {
        now += 250;
        take += 0.25;
        const auto r = readout.tick(now, level, true, take);
        texts.push_back(r ? r->text : "");
        return r;
    };
    step(0.5f);
    // The first silent step is at take time 10.5 and the twelfth at 13.25, so the silence has
    // lasted 2.75 s at most. Quarters are exact in binary, so the next step is exactly 3.0 s after
    // the start.
    for (int i = 0; i < 12; ++i) {
        EXPECT_FALSE(step(0.0f)->warning) << "silent for " << i * 0.25 << " s";
    }
    const auto warned = step(0.0f); // 3.0 s after the silence began
    EXPECT_TRUE(warned->warning);
    EXPECT_EQ(warned->text, "No signal");
    EXPECT_FALSE(step(0.2f)->warning) << "sound resets";
    EXPECT_FALSE(step(0.0f)->warning) << "a new silence starts from now";
}

TEST(PeakReadoutSilence, NoWarningOutsideATakeAndAfterTheServiceWentAway)
{
    PeakReadout readout;
    // 4.75 s of silence would be enough for the warning, but the third argument says no take is
    // running.
    for (std::uint32_t t = 1000; t < 6000; t += 250) {
        EXPECT_FALSE(readout.tick(t, 0.0f, false, t / 1000.0)->warning);
    }
    PeakReadout inTake;
    inTake.tick(1000, 0.0f, true, 1.0);
    inTake.forgetSilence();
    // Without forgetSilence() the silence would count from 1.0 and reach 3.0 s here. The
    // millisecond counter advances only 250 per tick while the take's clock jumps 3 s, so the
    // warning follows the take's clock.
    EXPECT_FALSE(inTake.tick(1250, 0.0f, true, 4.0)->warning) << "the silence starts again at 4.0";
    EXPECT_TRUE(inTake.tick(1500, 0.0f, true, 7.0)->warning);
}

} // namespace
} // namespace quavermint
