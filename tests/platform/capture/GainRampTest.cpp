/*
 * Checks the function that moves a gain towards its target one frame at a time, with the position
 * kept in a GainRamp between calls.
 */
#include "platform/capture/GainRamp.h"

#include <gtest/gtest.h>

#include <vector>

namespace quavermint {
namespace {

TEST(GainRamp, RisesLinearlyToTheTargetInExactlyTheRampLength)
{
    constexpr std::int64_t kRamp = 480; // 10 ms at 48 kHz
    GainRamp ramp;                      // at rest at 1.0
    std::vector<float> frames(2 * 600, 1.0f);
    applyGainRamp(ramp, frames.data(), 600, 2, kRamp, 3.0f);
    for (std::int64_t k = 0; k < kRamp; ++k) {
        // The gain steps before it is applied: frame 0 has 1 + 2 / 480, about 1.0042, and frame
        // 479 exactly 3.0.
        const float expected = 1.0f + 2.0f * static_cast<float>(k + 1) / static_cast<float>(kRamp);
        ASSERT_NEAR(frames[2 * k], expected, 1e-4f) << "frame " << k;
        ASSERT_EQ(frames[2 * k], frames[2 * k + 1]) << "both channels of a frame share the gain";
    }
    EXPECT_EQ(frames[2 * (kRamp - 1)], 3.0f) << "exactly the target when the ramp ends";
    for (std::int64_t k = kRamp; k < 600; ++k) {
        ASSERT_EQ(frames[2 * k], 3.0f);
    }
    EXPECT_EQ(ramp.remaining, 0);
    EXPECT_EQ(ramp.current, 3.0f);
}

TEST(GainRamp, ARampContinuesAcrossCalls)
{
    GainRamp ramp;
    std::vector<float> first(100, 1.0f);
    std::vector<float> second(100, 1.0f);
    // Passing the same target again must not restart the ramp: 100 of 200 frames reach 1.5, the
    // next 100 reach 2.0.
    applyGainRamp(ramp, first.data(), 100, 1, 200, 2.0f);
    applyGainRamp(ramp, second.data(), 100, 1, 200, 2.0f);
    EXPECT_NEAR(first[99], 1.5f, 1e-4f);
    EXPECT_EQ(second[99], 2.0f);
}

TEST(GainRamp, ZeroFramesOnlyTakeTheTargetAndNoChannelsChangeNothing)
{
    GainRamp ramp;
    // A null buffer is allowed with zero frames; the ramp is armed but does not advance.
    applyGainRamp(ramp, nullptr, 0, 2, 480, 3.0f);
    EXPECT_EQ(ramp.target, 3.0f);
    EXPECT_EQ(ramp.remaining, 480);
    EXPECT_EQ(ramp.current, 1.0f);

    GainRamp untouched;
    float sample = 0.5f;
    // With zero channels even the target stays as it was.
    applyGainRamp(untouched, &sample, 1, 0, 480, 3.0f);
    EXPECT_EQ(sample, 0.5f);
    EXPECT_EQ(untouched.target, 1.0f);
}

TEST(GainRamp, ARampOfZeroFramesJumps)
{
    GainRamp ramp;
    float samples[2] = {1.0f, 1.0f};
    applyGainRamp(ramp, samples, 1, 2, 0, 0.5f);
    EXPECT_EQ(samples[0], 0.5f);
    EXPECT_EQ(samples[1], 0.5f);
}

} // namespace
} // namespace quavermint
