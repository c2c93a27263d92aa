/*
 * Tests how a sound level becomes a drawn bar: a linear level maps to a bar fraction, interleaved
 * samples reduce to a left and a right peak, and a component shows both. Tables of cases drive the
 * first two, which are plain functions. The component tests write levels into the shared AppState
 * under its lock, make the meter active and call its timer callback by hand, so no message loop
 * has to run. They then read the shown levels, or the pixels of a snapshot painted without a
 * window.
 */
#include "app/tray/levels/LevelMeter.h"
#include "app/tray/levels/LevelMonitor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace quavermint {
namespace {

// Amplitude ratio, hence the 20: -24 dB gives 10^-1.2, about 0.063, and -60 dB gives 0.001.
float fromDb(float db)
{
    return std::pow(10.0f, db / 20.0f);
}

struct FillCase {
    const char* why;
    float level;
    float fill;
};

class LevelBarFill : public testing::TestWithParam<FillCase> {};

TEST_P(LevelBarFill, MapsDecibelsOntoTheBar)
{
    EXPECT_NEAR(levelBarFill(GetParam().level), GetParam().fill, 1e-4) << GetParam().why;
}

// The values lie on two straight pieces that meet at -24 dB. From -60 to -24 dB the bar goes from
// 0 to 0.3, so -42 dB gives 18/36 * 0.3 = 0.15; from -24 to 0 dB it covers the other 0.7, so -12
// dB gives 0.3 + 12/24 * 0.7 = 0.65.
INSTANTIATE_TEST_SUITE_P(Levels, LevelBarFill, testing::Values(
    FillCase{"silence", 0.0f, 0.0f},
    FillCase{"0.001 draws only the track", 0.001f, 0.0f},
    FillCase{"-60 dB draws no fill", fromDb(-60.0f), 0.0f},
    FillCase{"-42 dB is half way up the low range", fromDb(-42.0f), 0.15f},
    FillCase{"-24 dB fills 30 %", fromDb(-24.0f), 0.3f},
    FillCase{"-12 dB", fromDb(-12.0f), 0.65f},
    FillCase{"full scale fills it", 1.0f, 1.0f},
    FillCase{"an over fills it", 1.5f, 1.0f}));

struct PeakCase {
    const char* why;
    std::vector<float> samples;
    std::uint32_t channels;
    float left;
    float right;
};

class LevelPeaksOf : public testing::TestWithParam<PeakCase> {};

TEST_P(LevelPeaksOf, TakesTheLargestMagnitudePerSide)
{
    const PeakCase& c = GetParam();
    // The size passed is the number of samples, not of frames: three samples in two channels make
    // one whole frame, and the third is ignored.
    const LevelPeaks peaks = peaksOf(c.samples.data(), c.samples.size(), c.channels);
    EXPECT_FLOAT_EQ(peaks.left, c.left) << c.why;
    EXPECT_FLOAT_EQ(peaks.right, c.right) << c.why;
}

INSTANTIATE_TEST_SUITE_P(Blocks, LevelPeaksOf, testing::Values(
    PeakCase{"mono: both sides carry its peak", {0.1f, -0.6f, 0.3f}, 1, 0.6f, 0.6f},
    PeakCase{"stereo", {0.1f, -0.2f, -0.5f, 0.4f}, 2, 0.5f, 0.4f},
    PeakCase{"six channels: only the first two count", {0.1f, 0.2f, 0.9f, 0.9f, 0.9f, 0.9f}, 6, 0.1f, 0.2f},
    PeakCase{"less than a frame", {0.9f}, 2, 0.0f, 0.0f},
    PeakCase{"a partial last frame is left out", {0.1f, 0.2f, 0.9f}, 2, 0.1f, 0.2f}));

class LevelMeterTest : public testing::Test {
protected:
    void SetUp() override { unsetenv("DISPLAY"); }

    void publish(float left, float right)
    {
        const juce::ScopedLock hold(state.lock);
        state.levelLeft = left;
        state.levelRight = right;
    }

    juce::Image snapshot(int width, int height)
    {
        meter.setSize(width, height);
        return meter.createComponentSnapshot(meter.getLocalBounds(), true, 1.0f);
    }

    // The order matters: JUCE must be up before the meter is built and outlive it, and the meter
    // refers to the state.
    juce::ScopedJuceInitialiser_GUI juce;
    AppState state;
    LevelMeter meter{state};
};

TEST_F(LevelMeterTest, RisesAtOnceAndFallsToZeroIn66Ticks)
{
    meter.setActive(true);
    publish(1.0f, 0.5f);
    meter.timerCallback();
    EXPECT_EQ(meter.shownLeft(), 1.0f);
    EXPECT_EQ(meter.shownRight(), 0.5f);

    publish(0.0f, 0.0f);
    // Each tick multiplies the shown level by 0.9: 0.9^65 is about 0.00106, 0.9^66 about 0.00095,
    // which snaps to zero.
    for (int tick = 1; tick <= 65; ++tick) {
        meter.timerCallback();
    }
    EXPECT_GT(meter.shownLeft(), 0.0f) << "0.9^65 is still above 0.001";
    EXPECT_NEAR(meter.shownLeft(), std::pow(0.9f, 65.0f), 1e-5);
    meter.timerCallback();
    EXPECT_EQ(meter.shownLeft(), 0.0f) << "0.9^66 is the first value below 0.001";
}

TEST_F(LevelMeterTest, TurningInactiveClearsTheLevelsAtOnce)
{
    meter.setActive(true);
    publish(0.8f, 0.8f);
    meter.timerCallback();
    // The state still holds 0.8 here, so the zeros below come from the meter itself.
    meter.setActive(false);
    EXPECT_FALSE(meter.isTimerRunning());
    EXPECT_EQ(meter.shownLeft(), 0.0f);
    EXPECT_EQ(meter.shownRight(), 0.0f);
}

TEST_F(LevelMeterTest, IsOpaqueAndLetsClicksThrough)
{
    EXPECT_TRUE(meter.isOpaque());
    bool self = true;
    bool children = true;
    meter.getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self);
    EXPECT_FALSE(children);
}

bool near(juce::Colour actual, juce::uint32 expected, int tolerance = 6)
{
    const juce::Colour e(expected);
    return std::abs(actual.getRed() - e.getRed()) <= tolerance && std::abs(actual.getGreen() - e.getGreen()) <= tolerance
           && std::abs(actual.getBlue() - e.getBlue()) <= tolerance;
}

TEST_F(LevelMeterTest, MonoBarFillsToTheLouderSide)
{
    meter.setActive(true);
    // -24 dB fills 60 of the 200 pixels, while 0.01 (-40 dB) would fill only about 33. Pixels 55
    // and 65 lie on either side of the expected edge.
    publish(fromDb(-24.0f), 0.01f);
    meter.timerCallback();
    const juce::Image image = snapshot(200, 10);

    EXPECT_TRUE(near(image.getPixelAt(3, 5), LevelMeter::kQuiet, 12)) << "the bar starts blue";
    EXPECT_FALSE(near(image.getPixelAt(55, 5), LevelMeter::kTrack)) << "filled up to 30 %";
    EXPECT_TRUE(near(image.getPixelAt(65, 5), LevelMeter::kTrack)) << "the track beyond 30 %";
    EXPECT_TRUE(near(image.getPixelAt(190, 5), LevelMeter::kTrack));
}

TEST_F(LevelMeterTest, FullScaleEndsInRed)
{
    meter.setActive(true);
    publish(1.0f, 1.0f);
    meter.timerCallback();
    const juce::Image image = snapshot(200, 10);
    EXPECT_TRUE(near(image.getPixelAt(197, 5), LevelMeter::kLoud, 12));
    EXPECT_TRUE(near(image.getPixelAt(120, 5), LevelMeter::kMiddle, 12)) << "yellow at 0.6 of the bar";
}

TEST_F(LevelMeterTest, StereoDrawsLeftOverRight)
{
    meter.setStereo(true);
    meter.setActive(true);
    publish(1.0f, 0.0f);
    meter.timerCallback();
    const juce::Image image = snapshot(200, 12);

    // Bars of (12 - 2) / 2 = 5 pixels: the left on rows 0-4, a gap on 5-6, the right on 7-11.
    EXPECT_FALSE(near(image.getPixelAt(100, 2), LevelMeter::kTrack)) << "left bar full";
    EXPECT_TRUE(near(image.getPixelAt(100, 6), LevelMeter::kBackground)) << "the gap";
    EXPECT_TRUE(near(image.getPixelAt(100, 9), LevelMeter::kTrack)) << "right bar empty";

    if (const char* folder = std::getenv("QM_SCREENSHOT_DIR")) {
        juce::PNGImageFormat png;
        juce::FileOutputStream out(juce::File(folder).getChildFile("level-meter-stereo.png"));
        // JUCE opens an existing file at its end, so without the rewind and truncation a new
        // picture would land behind the old one.
        out.setPosition(0);
        out.truncate();
        png.writeImageToStream(image.rescaled(800, 48, juce::Graphics::lowResamplingQuality), out);
    }
}

} // namespace
} // namespace quavermint
