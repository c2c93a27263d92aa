/*
 * Checks how a recording request becomes a take format, and how an analysis result becomes event
 * tags and a log line. Inputs are plain values built in place, so no audio or file is needed.
 */
#include "app/vst/takes/TakeAnalysedEvent.h"
#include "app/vst/takes/TakeFormat.h"

#include <gtest/gtest.h>

namespace quavermint {
namespace {

struct FormatCase {
    const char* why;
    int channels;
    double rate;
    int expectedChannels;
    double expectedRate;
    int writerFrames;
};
class TakeFormatTable : public testing::TestWithParam<FormatCase> {};

TEST_P(TakeFormatTable, DefaultsChannelsAndRate)
{
    const FormatCase& c = GetParam();
    const TakeFormat f = TakeFormat::forRequest(c.channels, c.rate);
    EXPECT_EQ(f.channels, c.expectedChannels) << c.why;
    EXPECT_EQ(f.sampleRate, c.expectedRate) << c.why;
    EXPECT_EQ(f.writerBufferFrames(), c.writerFrames) << c.why;
}

// The buffer holds four seconds but no fewer than 32,768 frames: 4 x 44,100 = 176,400, while 4 x
// 8,000 = 32,000 is raised to the minimum.
INSTANTIATE_TEST_SUITE_P(Requests, TakeFormatTable, testing::Values(
    FormatCase{"stereo at 48 kHz: four seconds of buffer", 2, 48000, 2, 48000, 192'000},
    FormatCase{"no channels records mono", 0, 44100, 1, 44100, 176'400},
    FormatCase{"six channels record stereo", 6, 96000, 2, 96000, 384'000},
    FormatCase{"no rate records at 48 kHz", 2, 0, 2, 48000, 192'000},
    FormatCase{"8 kHz still buffers 32,768 frames", 1, 8000, 1, 8000, 32'768}));

TEST(TakeAnalysedEvent, LengthBucketsAtTheirEdges)
{
    // A bucket includes its lower edge and excludes its upper one, so 15.0 belongs to "15-30" and
    // 14.99 does not.
    EXPECT_EQ(takeLengthBucket(6.0), "6-15");
    EXPECT_EQ(takeLengthBucket(14.99), "6-15");
    EXPECT_EQ(takeLengthBucket(15.0), "15-30");
    EXPECT_EQ(takeLengthBucket(30.0), "30-60");
    EXPECT_EQ(takeLengthBucket(60.0), "60-180");
    EXPECT_EQ(takeLengthBucket(179.9), "60-180");
    EXPECT_EQ(takeLengthBucket(180.0), "180+");
}

TEST(TakeAnalysedEvent, TagsInOrderWithTheScoreInStepsOfFive)
{
    TakeInfo info;
    info.analysed = true;
    info.tempoShown = true;
    // The score is rounded down to a step of five: 79.99 percent gives 75, where rounding to the
    // nearest step would give 80.
    info.keyScore = 0.7999;
    const auto tags = takeAnalysedTags(42.0, info, true, "REAPER");
    const std::vector<std::pair<std::string, std::string>> expected{
        {"length_s", "30-60"}, {"tempo_shown", "1"}, {"key_score", "75"},
        {"key_shown", "0"}, {"key_switch", "on"}, {"host", "REAPER"}};
    EXPECT_EQ(tags, expected);
    info.keyScore = 1.0;
    // Tags have a fixed order, so index 2 is key_score.
    EXPECT_EQ(takeAnalysedTags(7.0, info, false, "")[2].second, "100");
}

TEST(TakeAnalysedEvent, TheLogLineNamesNoKeyAsNone)
{
    // The key fields keep their defaults, which the line prints as "none" with zeros. The shown
    // flags come from decideTakeInfo, so the line reports the decision as well as the raw numbers.
    TakeAnalysis a;
    a.tempoValid = true;
    a.tempoBpm = 120.0f;
    a.altTempoBpm = 60.0f;
    a.tempoConfidence = 0.75f;
    const std::string line = takeAnalysisLogLine(8.34, a, decideTakeInfo(a));
    EXPECT_EQ(line, "RecorderEngine: take analysis 8.3 s: tempo 120.0 (alt 60.0, conf 0.750, shown true), "
                    "key none (conf 0.000, corr 0.000, steady 0.00, shown false)");
}

} // namespace
} // namespace quavermint
