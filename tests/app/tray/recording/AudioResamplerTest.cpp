/*
 * Tests a sample-rate converter for interleaved float audio, from choosing whether to convert at
 * all to the quality of the converted sound. init decides the mode: equal rates mean plain
 * copying, differing valid rates create a converter, and zero values are refused. outputFramesFor
 * then tells the caller how large the buffer for process must be. The last test feeds a long tone
 * through in uneven pieces and measures the joined result.
 */
#include "app/tray/recording/AudioResampler.h"

#include "support/ToneAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace quavermint {
namespace {

TEST(AudioResampler, EqualRatesPassThroughWithoutAConverter)
{
    AudioResampler resampler;
    ASSERT_TRUE(resampler.init(48000, 48000, 2));
    // init succeeds for equal rates, yet isInitialized stays false, because it tells whether a
    // converter exists and not whether init worked.
    EXPECT_FALSE(resampler.isInitialized());
    EXPECT_FALSE(resampler.needsResampling());
    EXPECT_EQ(resampler.outputFramesFor(4096), 4096u);

    const std::vector<float> input{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
    // The filler -1 lies outside the input's values, so untouched samples can be recognised after
    // a short copy.
    std::vector<float> output(6, -1.0f);
    // Lengths and capacity count frames, not samples: a capacity of 2 stereo frames writes four
    // floats and leaves the last two alone.
    EXPECT_EQ(resampler.process(input.data(), 3, output.data(), 2), 2u) << "copies at most the capacity";
    EXPECT_EQ(output, (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, -1.0f, -1.0f}));
    EXPECT_EQ(resampler.process(input.data(), 3, output.data(), 3), 3u);
    EXPECT_EQ(output, input);
}

struct CapacityCase {
    const char* why;
    std::uint32_t from;
    std::uint32_t to;
    std::uint32_t input;
    std::uint32_t capacity;
};

class ResamplerCapacity : public testing::TestWithParam<CapacityCase> {};

TEST_P(ResamplerCapacity, IsTheRoundedUpRatioPlusOne)
{
    const CapacityCase& c = GetParam();
    AudioResampler resampler;
    // The result is not checked because the row with a source rate of 0 makes init fail, and
    // outputFramesFor has to give an answer even then.
    resampler.init(c.from, c.to, 2);
    EXPECT_EQ(resampler.outputFramesFor(c.input), c.capacity) << c.why;
}

// For 44.1 to 48 kHz, 4096 * 48000 / 44100 is 4458.23, rounded up to 4459, plus one is 4460.
// Rounding alone would give 8192 for the exact doubling, so that row shows the extra frame by
// itself.
INSTANTIATE_TEST_SUITE_P(Rates, ResamplerCapacity, testing::Values(
    CapacityCase{"44.1 to 48 kHz: ceil(4458.23) + 1", 44100, 48000, 4096, 4460},
    CapacityCase{"48 to 44.1 kHz: ceil(3763.2) + 1", 48000, 44100, 4096, 3765},
    CapacityCase{"exact ratio still gets one spare frame", 48000, 96000, 4096, 8193},
    CapacityCase{"no input needs one frame", 44100, 48000, 0, 1},
    CapacityCase{"a source rate of 0 passes the count through", 0, 48000, 4096, 4096}));

TEST(AudioResampler, RefusesRatesItCannotConvert)
{
    AudioResampler resampler;
    EXPECT_FALSE(resampler.init(0, 48000, 2));
    EXPECT_FALSE(resampler.isInitialized());
    EXPECT_FALSE(resampler.init(44100, 48000, 0));
    // Without a converter blocks are copied, never converted with a stale one.
    const std::vector<float> input{0.5f, 0.5f};
    std::vector<float> output(2);
    // A converter has to exist first, otherwise the following init at equal rates would have
    // nothing to drop.
    ASSERT_TRUE(resampler.init(44100, 48000, 2));
    EXPECT_TRUE(resampler.isInitialized());
    EXPECT_TRUE(resampler.init(48000, 48000, 2));
    EXPECT_FALSE(resampler.isInitialized()) << "a new init drops the converter it had";
    EXPECT_EQ(resampler.process(input.data(), 1, output.data(), 1), 1u);
}

// A 1 kHz stereo tone at 44.1 kHz fed in uneven blocks comes out at 48 kHz as one unbroken 1 kHz
// tone: the converter keeps its state from one call to the next.
TEST(AudioResampler, ToneStaysOneKilohertzAndContinuousAcrossCalls)
{
    constexpr double kFrom = 44100.0;
    constexpr double kTo = 48000.0;
    constexpr double kFrequency = 1000.0;
    constexpr double kAmplitude = 0.5;
    AudioResampler resampler;
    ASSERT_TRUE(resampler.init(44100, 48000, 2));

    std::vector<float> recorded;
    // Runs on across all blocks, so the input tone has no seam of its own and a jump in the output
    // can only come from the conversion.
    std::size_t inputFrame = 0;
    // The sizes add up to 12093 frames, or 72558 over six rounds. The blocks of 1 and 7 frames sit
    // between large ones to test state kept over very short calls.
    const std::uint32_t blockSizes[] = {4096, 1, 512, 333, 4096, 2048, 7, 1000};
    for (int round = 0; round < 6; ++round) {
        for (std::uint32_t frames : blockSizes) {
            std::vector<float> input(frames * 2);
            for (std::uint32_t i = 0; i < frames; ++i, ++inputFrame) {
                const auto value = static_cast<float>(
                    kAmplitude * std::sin(2.0 * std::numbers::pi * kFrequency * static_cast<double>(inputFrame) / kFrom));
                input[i * 2] = value;
                input[i * 2 + 1] = value;
            }
            std::vector<float> output(resampler.outputFramesFor(frames) * 2);
            const std::uint32_t produced =
                resampler.process(input.data(), frames, output.data(), resampler.outputFramesFor(frames));
            // Only the frames reported as produced are kept. The buffer is sized for the upper
            // bound, and its unused tail of zeros would otherwise be spliced into the tone.
            recorded.insert(recorded.end(), output.begin(), output.begin() + produced * 2);
        }
    }

    const double expectedFrames = static_cast<double>(inputFrame) * kTo / kFrom;
    const double outputFrames = static_cast<double>(recorded.size() / 2);
    EXPECT_LE(outputFrames, expectedFrames + 1.0);
    // The allowance is 0.05 * 48000 = 2400 frames, out of about 78975 expected.
    EXPECT_GT(outputFrames, expectedFrames - 0.05 * kTo) << "more than the converter's delay went missing";

    // Past the converter's start-up delay, both channels carry the tone unbroken.
    const auto settled = test::lastFrames(recorded, 2, recorded.size() / 2 - 4800);
    for (std::uint32_t channel = 0; channel < 2; ++channel) {
        const std::vector<float> samples = test::channelOf(settled, 2, channel);
        EXPECT_NEAR(test::zeroCrossingFrequency(samples, kTo), kFrequency, 1.0);
        EXPECT_NEAR(test::toneAmplitude(samples, kTo, kFrequency), kAmplitude, 0.01);
        EXPECT_LT(test::worstStep(samples, kTo, kFrequency, kAmplitude), 1.05) << "a gap or splice between blocks";
    }
}

} // namespace
} // namespace quavermint
