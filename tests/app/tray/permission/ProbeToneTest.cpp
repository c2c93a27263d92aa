/*
 * Tests the two permission helpers and the very quiet 22 kHz tone used to probe audio capture. The
 * tone is examined in two ways: rendered straight into a buffer, where level, frequency, fades and
 * phase can be compared with the formula, and played through a simulated audio world, where the
 * return value, the leftover queues and the log lines are checked. The simulated world also
 * supplies the microphone's authorisation state.
 */
#include "app/tray/permission/AudioCapturePermission.h"
#include "app/tray/permission/MicrophonePermission.h"
#include "app/tray/permission/ProbeTone.h"

#include "support/LogLineCapture.h"
#include "support/SimWorldBuilder.h"
#include "support/ToneAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <span>
#include <vector>

namespace quavermint {
namespace {

TEST(AudioCapturePermission, DescribesEachVerdict)
{
    EXPECT_STREQ(describe(AudioCapturePermission::granted), "granted");
    EXPECT_STREQ(describe(AudioCapturePermission::denied), "denied");
    EXPECT_STREQ(describe(AudioCapturePermission::inconclusive), "inconclusive");
    // Values outside the enumeration must still give a usable string, and they read as
    // inconclusive so that an unknown result never passes for a grant.
    for (int outOfRange : {3, -1, 1000}) {
        EXPECT_STREQ(describe(static_cast<AudioCapturePermission>(outOfRange)), "inconclusive") << outOfRange;
    }
}

TEST(MicrophonePermission, IsGrantedOnlyWhenTheServerSaysAuthorised)
{
    auto world = test::SimWorldBuilder().input("Mic", "sim.mic").build();
    EXPECT_TRUE(hasMicrophonePermissionBeenGranted(*world)) << "no consent gate: authorised";
    // The same world is switched from one answer to the next, so the function has to ask again on
    // each call; a remembered first answer would fail here.
    for (auto answer : {hal::MicrophoneAuthorization::notDetermined, hal::MicrophoneAuthorization::restricted,
                        hal::MicrophoneAuthorization::denied}) {
        world->setMicrophoneAuthorization(answer);
        EXPECT_FALSE(hasMicrophonePermissionBeenGranted(*world)) << static_cast<int>(answer);
    }
}

// Renders a whole tone through a single renderer, which therefore has to carry its position from
// block to block. The last block is cut to what remains: 0.05 s at 44100 Hz is 2205 frames, so
// blocks of 37 end with one of 22. With several channels the samples are interleaved, hence the
// scaling of offset and length.
std::vector<float> renderTone(double rate, double duration, std::size_t blockFrames, std::size_t channels = 1)
{
    ProbeToneRenderer tone(rate, duration);
    const auto frames = static_cast<std::size_t>(std::ceil(duration * rate));
    std::vector<float> samples(frames * channels);
    for (std::size_t start = 0; start < frames; start += blockFrames) {
        const std::size_t count = std::min(blockFrames, frames - start);
        tone.render(std::span<float>(samples).subspan(start * channels, count * channels), channels);
    }
    return samples;
}

TEST(ProbeTone, StartsAtZeroAndPlays22kHzAtAHundredthOfFullScale)
{
    // 44100 Hz is the tightest case, since half of it is 22050 Hz, just above the tone.
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        const std::vector<float> samples = renderTone(rate, 0.1, 480);
        // Between the fades (5 ms at each end) the tone is steady.
        const auto middle = std::span<const float>(samples).subspan(static_cast<std::size_t>(rate * 0.01),
                                                                     static_cast<std::size_t>(rate * 0.08));
        EXPECT_NEAR(test::zeroCrossingFrequency(middle, rate), 22000.0, 30.0) << rate;
        EXPECT_NEAR(test::toneAmplitude(middle, rate, 22000.0), 0.01, 0.0005) << rate;
        EXPECT_LT(test::toneAmplitude(middle, rate, 20000.0), 0.001) << "one tone only, at " << rate;
    }
    const std::vector<float> samples = renderTone(48000.0, 0.1, 480);
    EXPECT_EQ(samples[0], 0.0f) << "fade-in starts at 0 and sin(0) is 0";
    // In the steady middle the envelope is 1 and the phase runs on across blocks without a seam.
    const double step = 2.0 * std::numbers::pi * 22000.0 / 48000.0;
    // All three frames lie between the fades, which take 240 frames each of the 4800. Frames 480
    // and 2400 are the first of a 480-frame block, where a phase restart would show, and 4000
    // falls inside a block.
    for (std::size_t n : {480u, 2400u, 4000u}) {
        EXPECT_NEAR(samples[n], 0.01 * std::sin(std::fmod(static_cast<double>(n) * step, 2.0 * std::numbers::pi)),
                    1e-6)
            << n;
    }
}

TEST(ProbeTone, StaysInaudiblyQuietAndFadesAtBothEnds)
{
    const double rate = 48000.0;
    const std::vector<float> samples = renderTone(rate, 0.1, 512);
    const auto peakOf = [&](std::size_t from, std::size_t to) {
        float peak = 0.0f;
        for (std::size_t i = from; i < to; ++i) {
            peak = std::max(peak, std::fabs(samples[i]));
        }
        return peak;
    };
    EXPECT_LE(peakOf(0, samples.size()), 0.01f);
    // 24 frames are 0.5 ms of the 5 ms fade. The envelope reaches 23/240, about 0.096, at the
    // start and is 24/240 = 0.1 at the first of the last 24 frames, so the limit of 0.11 leaves a
    // little room.
    EXPECT_LT(peakOf(0, 24), 0.01f * 0.11f) << "the first 0.5 ms is under a tenth of the fade-in";
    EXPECT_GT(peakOf(2400, 2500), 0.0099f) << "full level in the middle";
    EXPECT_LT(peakOf(samples.size() - 24, samples.size()), 0.01f * 0.11f) << "faded out at the end";
}

// A 0.01 s tone is all fade: the fade-in covers t below 0.005 s, the fade-out every t above it.
TEST(ProbeTone, AShortToneIsAllFade)
{
    const double rate = 48000.0;
    const std::vector<float> samples = renderTone(rate, 0.01, 64);
    const double step = 2.0 * std::numbers::pi * 22000.0 / rate;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        // At 48 kHz, frame 120 is t = 0.0025 and frame 360 is t = 0.0075; both give an envelope of
        // 0.5. Full level is reached only at the middle, frame 240.
        const double envelope = t < 0.005 ? t / 0.005 : (0.01 - t) / 0.005;
        const double expected = 0.01 * std::clamp(envelope, 0.0, 1.0) * std::sin(static_cast<double>(i) * step);
        ASSERT_NEAR(samples[i], expected, 1e-6) << "frame " << i;
    }
}

TEST(ProbeTone, BlockSizesDoNotChangeTheToneAndEveryChannelCarriesIt)
{
    // The block size exceeds the 2205 frames of the tone, so this is one single call to compare
    // the small blocks with.
    const std::vector<float> whole = renderTone(44100.0, 0.05, 100000);
    const std::vector<float> blocks = renderTone(44100.0, 0.05, 37, 2);
    ASSERT_EQ(blocks.size(), whole.size() * 2);
    for (std::size_t i = 0; i < whole.size(); ++i) {
        ASSERT_NEAR(blocks[i * 2], whole[i], 1e-6) << "frame " << i;
        // The channels must match exactly, while the comparison with the single call allows for
        // rounding in the phase.
        ASSERT_EQ(blocks[i * 2], blocks[i * 2 + 1]);
    }
}

TEST(ProbeTone, PlaysThroughTheDefaultOutput)
{
    test::LogLineCapture log;
    auto world = test::SimWorldBuilder().output("Speakers", "sim.speakers").build();
    EXPECT_TRUE(playInaudibleProbeTone(*world, 0.02));
    EXPECT_EQ(world->liveOutputQueues(), 0u) << "the queue is gone once the tone has played";
    EXPECT_EQ(log.count("PermissionProbe: played 22000 Hz at 0.01 for 0.02s (device rate 48000)", spdlog::level::info),
              1);
}

TEST(ProbeTone, WithoutAnOutputThereIsNothingToProbe)
{
    test::LogLineCapture log;
    // The world has an input only, so there is no output to take a format from. The probe reports
    // this by returning false and logging one warning.
    auto world = test::SimWorldBuilder().input("Mic", "sim.mic").build();
    EXPECT_FALSE(playInaudibleProbeTone(*world, 0.02));
    EXPECT_EQ(log.count("PermissionProbe: no usable output format", spdlog::level::warn), 1);
}

} // namespace
} // namespace quavermint
