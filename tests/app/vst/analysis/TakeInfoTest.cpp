/*
 * Checks how decideTakeInfo() turns measured numbers into what is shown, without analysing audio.
 * tempoOf() and keyOf() build a TakeAnalysis holding just one of the two results, and the cases
 * place its values at, just below and well beyond the limits. The tempo depends on one confidence
 * threshold and on rounding, the key on a logistic score made from four inputs.
 */
#include "app/vst/analysis/TakeInfo.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quavermint {
namespace {

TakeAnalysis tempoOf(float bpm, float alternative, float confidence)
{
    TakeAnalysis a;
    a.tempoValid = true;
    a.tempoBpm = bpm;
    a.altTempoBpm = alternative;
    a.tempoConfidence = confidence;
    return a;
}

// The key is fixed to A minor, index 9 being nine semitones above C; the tempo fields keep their
// defaults.
TakeAnalysis keyOf(float confidence, float correlation, float steadiness, std::int32_t segments)
{
    TakeAnalysis a;
    a.keyValid = true;
    a.keyIndex = 9;
    a.minor = true;
    a.keyConfidence = confidence;
    a.keyCorrelation = correlation;
    a.keySteadiness = steadiness;
    a.keySegments = segments;
    return a;
}

struct TempoCase {
    const char* why;
    TakeAnalysis analysis;
    bool shown;
    // Whole BPM, and both numbers are zero when the tempo is not shown.
    std::int32_t bpm;
    std::int32_t alternative;
};
class TempoDecision : public testing::TestWithParam<TempoCase> {};

TEST_P(TempoDecision, ShowsTheTempoFromAConfidenceOfSixTenths)
{
    const TempoCase& c = GetParam();
    const TakeInfo info = decideTakeInfo(c.analysis);
    EXPECT_TRUE(info.analysed) << c.why;
    EXPECT_EQ(info.tempoShown, c.shown) << c.why;
    EXPECT_EQ(info.tempoBpm, c.bpm) << c.why;
    EXPECT_EQ(info.altTempoBpm, c.alternative) << c.why;
}

// Both tempi are rounded separately: 119.5 gives 120 and 59.75 gives 60, while 99.4 gives 99 and
// 198.8 gives 199.
INSTANTIATE_TEST_SUITE_P(Boundaries, TempoDecision, testing::Values(
    TempoCase{"0.6 exactly is shown", tempoOf(120.0f, 60.0f, 0.6f), true, 120, 60},
    TempoCase{"0.5999 is not", tempoOf(120.0f, 60.0f, 0.5999f), false, 0, 0},
    TempoCase{"halves round away from zero", tempoOf(119.5f, 59.75f, 0.9f), true, 120, 60},
    TempoCase{"just below a half rounds down", tempoOf(99.4f, 198.8f, 0.9f), true, 99, 199},
    TempoCase{"no tempo found, whatever the confidence", [] { auto a = tempoOf(120.0f, 60.0f, 1.0f); a.tempoValid = false; return a; }(), false, 0, 0}));

TEST(KeyDecision, TheAverageTakeScoresBelowTheThreshold)
{
    // All inputs at their centres, 3 segments: z = 0.49766 - 0.2857 * (0.375 - 0.30878) / 0.13083.
    const TakeInfo info = decideTakeInfo(keyOf(0.0944f, 0.79161f, 0.69112f, 3));
    // The 0.375 is 3 segments out of 8. z comes to about 0.353 and the logistic function turns
    // that into 0.587.
    const double z = 0.49766 - 0.2857 * (0.375 - 0.30878) / 0.13083;
    EXPECT_NEAR(info.keyScore, 1.0 / (1.0 + std::exp(-z)), 1e-6);
    EXPECT_NEAR(info.keyScore, 0.587, 0.001);
    EXPECT_FALSE(info.keyShown);
    EXPECT_TRUE(info.keyName.empty());
}

TEST(KeyDecision, AClearKeyIsShownWithItsRelative)
{
    const TakeInfo info = decideTakeInfo(keyOf(0.25f, 0.95f, 1.0f, 2));
    EXPECT_GT(info.keyScore, kKeyScoreShown);
    EXPECT_TRUE(info.keyShown);
    EXPECT_EQ(info.keyName, "Am");
    EXPECT_EQ(info.relativeKeyName, "C");
}

// The start value must score below the threshold and the score must rise with the confidence. The
// loop then stops at the first float that qualifies, and the float just before it must still hide
// the key.
TEST(KeyDecision, TheThresholdItselfIsShown)
{
    // Walk the confidence up one float at a time to where the score first reaches the threshold.
    float confidence = 0.14f;
    while (decideTakeInfo(keyOf(confidence, 0.79161f, 0.69112f, 3)).keyScore < kKeyScoreShown) {
        confidence = std::nextafter(confidence, 1.0f);
    }
    const TakeInfo at = decideTakeInfo(keyOf(confidence, 0.79161f, 0.69112f, 3));
    const TakeInfo below = decideTakeInfo(keyOf(std::nextafter(confidence, 0.0f), 0.79161f, 0.69112f, 3));
    EXPECT_NEAR(at.keyScore, kKeyScoreShown, 1e-6);
    EXPECT_TRUE(at.keyShown);
    EXPECT_FALSE(below.keyShown);
}

// The count enters as a share of eight, so 40 segments weigh the same as 8, and 7 weigh as 0.875.
// That share has a negative weight, which is why fewer segments score higher.
TEST(KeyDecision, SegmentsCountUpToEight)
{
    const double eight = decideTakeInfo(keyOf(0.2f, 0.9f, 1.0f, 8)).keyScore;
    EXPECT_EQ(decideTakeInfo(keyOf(0.2f, 0.9f, 1.0f, 40)).keyScore, eight);
    EXPECT_GT(decideTakeInfo(keyOf(0.2f, 0.9f, 1.0f, 7)).keyScore, eight) << "more segments weigh against the key";
}

// The other inputs would make a strong key, so the zero can come from keyValid alone.
TEST(KeyDecision, NoKeyScoresZero)
{
    TakeAnalysis a = keyOf(0.3f, 0.99f, 1.0f, 1);
    a.keyValid = false;
    const TakeInfo info = decideTakeInfo(a);
    EXPECT_EQ(info.keyScore, 0.0);
    EXPECT_FALSE(info.keyShown);
}

} // namespace
} // namespace quavermint
