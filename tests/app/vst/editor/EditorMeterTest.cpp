/*
 * Checks the level meter from its arithmetic to its pixels: the mapping from linear level to bar
 * position, the colour gradient, the held-value and latency texts, and the painted rows and status
 * lamps. The mapping is the base of the rest, since the gradient's stops and the pixel columns
 * probed in the painting tests come from the same positions. Levels are linear amplitudes, which
 * the tests mostly write in decibels through a small converter. The texts are read again under a
 * locale with a decimal comma, where they must still print a point.
 */
#include "app/vst/editor/EditorMeter.h"

#include "EditorGuiHarness.h"
#include "support/ScopedCommaLocale.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quavermint {
namespace {

using test::near;

// Amplitude ratio for a decibel value: -20 dB gives 10^-1 = 0.1, and 0 dB gives 1.
float fromDb(float db) {
    return std::pow(10.0f, db / 20.0f);
}

struct PositionCase {
    const char* why;
    float level;
    float position;
};

class MeterPosition : public testing::TestWithParam<PositionCase> {};

TEST_P(MeterPosition, MapsDecibelsOntoTheBar) {
    EXPECT_NEAR(meterPosition(GetParam().level), GetParam().position, 1e-4) << GetParam().why;
}

INSTANTIATE_TEST_SUITE_P(Levels, MeterPosition, testing::Values(
    PositionCase{"silence", 0.0f, 0.0f},
    PositionCase{"0.0001 draws nothing", 0.0001f, 0.0f},
    PositionCase{"negative", -0.5f, 0.0f},
    PositionCase{"-60 dB draws nothing", fromDb(-60.0f), 0.0f},
    PositionCase{"-42 dB: half way up the low range", fromDb(-42.0f), 0.15f},
    PositionCase{"-24 dB: 30 %", fromDb(-24.0f), 0.3f},
    PositionCase{"-20 dB: the first gradient stop", fromDb(-20.0f), 0.416667f},
    PositionCase{"-10 dB: yellow", fromDb(-10.0f), 0.708333f},
    PositionCase{"-5 dB: orange", fromDb(-5.0f), 0.854167f},
    PositionCase{"-2 dB: red", fromDb(-2.0f), 0.941667f},
    PositionCase{"full scale fills it", 1.0f, 1.0f},
    PositionCase{"an over fills it", 2.0f, 1.0f}));

TEST(MeterGradient, StopsSitAtMinus20Minus10Minus5AndMinus2Decibels) {
    const juce::ColourGradient gradient = meterGradient(10.0f, 200.0f, false);
    ASSERT_EQ(gradient.getNumColours(), 6);
    // The inner four are meterPosition's results for -20, -10, -5 and -2 dB. Equal colours at the
    // first two and at the last two stops keep the bar plain green up to -20 dB and plain red from
    // -2 dB.
    const double positions[] = {0.0, 0.416667, 0.708333, 0.854167, 0.941667, 1.0};
    const juce::uint32 colours[] = {0xff4caf50, 0xff4caf50, 0xffffeb3b, 0xffff9800, 0xfff44336, 0xfff44336};
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(gradient.getColourPosition(i), positions[i], 1e-5) << i;
        EXPECT_EQ(gradient.getColour(i), juce::Colour(colours[i])) << i;
    }
    EXPECT_EQ(gradient.point1, juce::Point<float>(10.0f, 0.0f));
    // The gradient spans the whole bar, 10 + 200 = 210, not the lit part, so a colour stays tied
    // to its decibel value whatever the level.
    EXPECT_EQ(gradient.point2.x, 210.0f);
    const juce::ColourGradient dim = meterGradient(10.0f, 200.0f, true);
    ASSERT_EQ(dim.getNumColours(), 2);
    EXPECT_EQ(dim.getColour(0), juce::Colour(0xff6e6e6e));
    EXPECT_EQ(dim.getColour(1), juce::Colour(0xff8a8a8a));
}

TEST(HeldValueText, ReadsMinusInfinityBelowTheMeter) {
    EXPECT_EQ(heldValueText(0.0f), "-inf");
    EXPECT_EQ(heldValueText(0.0001f), "-inf");
    // The limit itself still counts as silence; 0.1 dB above it is the first value printed as a
    // number.
    EXPECT_EQ(heldValueText(fromDb(-60.0f)), "-inf");
    EXPECT_EQ(heldValueText(fromDb(-59.9f)), "-59.9 dB");
    EXPECT_EQ(heldValueText(0.5f), "-6.0 dB");
    EXPECT_EQ(heldValueText(1.0f), "0.0 dB");
    // Changes the locale until the end of the test, so checks that need the ordinary one belong
    // above it.
    test::ScopedCommaLocale comma;
    EXPECT_EQ(heldValueText(0.5f), "-6.0 dB") << "a host's decimal comma";
}

TEST(LatencyText, IsOneHostBlockInMilliseconds) {
    // 512 / 48000 s is 10.67 ms, printed with one decimal as 10.7.
    EXPECT_EQ(latencyText(48000.0, 512), "Latency: ~10.7ms (512 frames @ 48000Hz)");
    EXPECT_EQ(latencyText(44100.0, 64), "Latency: ~1.5ms (64 frames @ 44100Hz)");
    EXPECT_EQ(latencyText(88200.7, 1024), "Latency: ~11.6ms (1024 frames @ 88200Hz)") << "the rate is truncated";
    // Without a rate or a block size there is no latency to work out, and the text is empty.
    EXPECT_EQ(latencyText(0.0, 512), "");
    EXPECT_EQ(latencyText(48000.0, 0), "");
    test::ScopedCommaLocale comma;
    EXPECT_EQ(latencyText(48000.0, 512), "Latency: ~10.7ms (512 frames @ 48000Hz)") << "a host's decimal comma";
}

class MeterPainting : public testing::Test {
protected:
    // Paints one channel's row on the editor's dark ground. The bar starts at x = 14 and is 200
    // wide, so a position p ends at 14 + 200p.
    juce::Image paint(float peak, float level, float held, bool dim) {
        juce::Image image(juce::Image::ARGB, 300, 20, true);
        juce::Graphics g(image);
        g.fillAll(juce::Colour(0xff1e1e1e));
        juce::Component painter;
        drawMeterRow(g, painter, {0, 14.0f, 200.0f, dim}, "L", 7.0f, peak, level, held);
        return image;
    }

    juce::ScopedJuceInitialiser_GUI juce;
};

TEST_F(MeterPainting, DrawsTheLevelOverTheFaintPeak) {
    const juce::Image image = paint(fromDb(-5.0f), fromDb(-20.0f), fromDb(-5.0f), false);
    // Puts a normal and a dimmed row into one picture for keepSnapshot; the checks below read only
    // the first image.
    juce::Image big(juce::Image::ARGB, 300, 40, true);
    {
        juce::Graphics g(big);
        g.fillAll(juce::Colour(0xff1e1e1e));
        g.drawImageAt(image, 0, 0);
        g.drawImageAt(paint(1.0f, 1.0f, 1.0f, true), 0, 20);
    }
    test::keepSnapshot(big, "meter-rows");
    // Bar from 14 to 214; the level ends at 14 + 0.4167 x 200 = 97, the peak at 14 + 0.854 x 200 = 185.
    EXPECT_TRUE(near(image.getPixelAt(40, 10), juce::Colour(0xff4caf50), 6)) << "the level in green";
    // Column 150 lies between the level's end and the peak's. It is at (150 - 14) / 200 = 0.68 of
    // the bar, close to the yellow stop at 0.708, so yellow is the brightness to compare with.
    const juce::Colour faint = image.getPixelAt(150, 10);
    EXPECT_FALSE(near(faint, juce::Colour(0xff121212), 6)) << "the peak shows";
    EXPECT_LT(faint.getBrightness(), juce::Colour(0xffffeb3b).getBrightness() * 0.7f) << "but only faintly";
    EXPECT_TRUE(near(image.getPixelAt(200, 10), juce::Colour(0xff121212), 2)) << "the track beyond the peak";
}

TEST_F(MeterPainting, SilenceDrawsOnlyTheTrackAndFullScaleFillsIt) {
    const juce::Image silent = paint(0.0f, 0.0f, 0.0f, false);
    EXPECT_TRUE(near(silent.getPixelAt(20, 10), juce::Colour(0xff121212), 2));
    const juce::Image full = paint(1.0f, 1.0f, 1.0f, false);
    EXPECT_TRUE(near(full.getPixelAt(20, 10), juce::Colour(0xff4caf50), 6));
    // Column 210 is at 196 / 200 = 0.98, past the red stop at 0.941667.
    EXPECT_TRUE(near(full.getPixelAt(210, 10), juce::Colour(0xfff44336), 6));
    const juce::Image dim = paint(1.0f, 1.0f, 1.0f, true);
    EXPECT_TRUE(near(dim.getPixelAt(20, 10), juce::Colour(0xff6e6e6e), 4)) << "dim: grey";
}

TEST_F(MeterPainting, LampsGlowOnlyWhenLit) {
    juce::Image image(juce::Image::ARGB, 40, 20, true);
    {
        juce::Graphics g(image);
        g.fillAll(juce::Colour(0xff1e1e1e));
        drawStatusLamp(g, {10.0f, 10.0f}, juce::Colour(0xff4caf50), true);
        drawStatusLamp(g, {30.0f, 10.0f}, juce::Colour(0xff4caf50), false);
    }
    test::keepSnapshot(image.rescaled(160, 80), "status-lamps");
    const juce::Colour lit = image.getPixelAt(10, 10);
    const juce::Colour unlit = image.getPixelAt(30, 10);
    EXPECT_GT(lit.getGreen(), lit.getRed() + 40) << "a green ball";
    EXPECT_LT(std::abs(unlit.getGreen() - unlit.getRed()), 12) << "a grey ball";
    // Both points are 6 px left of their lamp's centre, so the glow is the only difference between
    // them.
    EXPECT_GT(image.getPixelAt(4, 10).getGreen(), image.getPixelAt(24, 10).getGreen()) << "the glow around the lit one";
}

} // namespace
} // namespace quavermint
