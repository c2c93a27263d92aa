/*
 * Checks the steps that turn captured audio into a finished take: mapping channels, deciding when
 * the last audio has been read, and judging and reporting the result. The table tests call plain
 * functions with literal values, mostly on either side of a limit. Only the drain keeps state
 * between calls, so its test makes a first check before the one it judges. The event tests look
 * first at which events a take gives, then at the exact tags and their order.
 */
#include "app/tray/recording/ChannelConversion.h"
#include "app/tray/recording/TakeDrain.h"
#include "app/tray/recording/TakeReport.h"

#include <gtest/gtest.h>

#include <vector>

namespace quavermint {
namespace {

struct ConversionCase {
    const char* why;
    std::uint32_t from;
    std::uint32_t to;
    std::vector<float> input;
    std::vector<float> expected;
};

class ChannelConversionTable : public testing::TestWithParam<ConversionCase> {};

TEST_P(ChannelConversionTable, MapsEveryFrame)
{
    const ConversionCase& c = GetParam();
    const std::size_t frames = c.input.size() / c.from;
    // No case expects -9, so an output sample the conversion fails to write shows up as a
    // mismatch.
    std::vector<float> output(frames * c.to, -9.0f);
    convertChannels(c.input.data(), frames, c.from, output.data(), c.to);
    ASSERT_EQ(output.size(), c.expected.size());
    for (std::size_t i = 0; i < output.size(); ++i) {
        EXPECT_FLOAT_EQ(output[i], c.expected[i]) << c.why << ", sample " << i;
    }
}

// Each output side is the mean of the inputs sent to it, not their sum, which is why equal signals
// keep their level. Six into two gives (0.1 + 0.3 + 0.5) / 3 = 0.3 on the left and (0.2 + 0.4 +
// 0.6) / 3 = 0.4 on the right. With three channels the third goes to both sides: (0.2 + 0.6) / 2 =
// 0.4 and (0.4 + 0.6) / 2 = 0.5.
INSTANTIATE_TEST_SUITE_P(Counts, ChannelConversionTable, testing::Values(
    ConversionCase{"stereo stays", 2, 2, {0.1f, 0.2f, 0.3f, 0.4f}, {0.1f, 0.2f, 0.3f, 0.4f}},
    ConversionCase{"mono into stereo duplicates", 1, 2, {0.5f, -0.25f}, {0.5f, 0.5f, -0.25f, -0.25f}},
    ConversionCase{"stereo into mono averages", 2, 1, {0.5f, 0.25f, -1.0f, 1.0f}, {0.375f, 0.0f}},
    ConversionCase{"six channels: even to the left, odd to the right", 6, 2,
                   {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}, {0.3f, 0.4f}},
    ConversionCase{"three channels: the centre to both sides", 3, 2, {0.2f, 0.4f, 0.6f}, {0.4f, 0.5f}},
    ConversionCase{"the same signal on six channels keeps its level", 6, 2,
                   {0.7f, 0.7f, 0.7f, 0.7f, 0.7f, 0.7f}, {0.7f, 0.7f}},
    ConversionCase{"six channels into mono", 6, 1, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}, {0.35f}},
    ConversionCase{"mono into four", 1, 4, {0.5f}, {0.5f, 0.5f, 0.5f, 0.5f}},
    ConversionCase{"stereo into four pads with silence", 2, 4, {0.1f, 0.2f}, {0.1f, 0.2f, 0.0f, 0.0f}},
    ConversionCase{"eight into four keeps the first four", 8, 4,
                   {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4}}));

struct DrainCase {
    const char* why;
    std::int64_t elapsedMs;
    std::uint64_t readPos;
    // Zero means the service has published no end, so capture may still be going on.
    std::uint64_t finalPos;
    // Empty means the position at Stop is unknown, which differs from 0: a known 0 is reached at
    // once.
    std::optional<std::uint64_t> localPos;
    bool restarted;
    std::optional<DrainEnd> expected;
};

class TakeDrainTable : public testing::TestWithParam<DrainCase> {};

TEST_P(TakeDrainTable, EndsTheTakeOnlyWhenItMay)
{
    const DrainCase& c = GetParam();
    TakeDrain drain;
    // The final position 1 is still unread at 0, so this check cannot end the take. Its time,
    // 1000, becomes the base from which the time-out is counted.
    ASSERT_EQ(drain.check(1000, 0, 1, std::nullopt, false), std::nullopt) << "the first check starts the drain";
    EXPECT_EQ(drain.check(1000 + c.elapsedMs, c.readPos, c.finalPos, c.localPos, c.restarted), c.expected) << c.why;
}

// A published final position decides alone: with 4800 read and 9600 final the drain waits, even
// though the local position 4800 is reached. The time-out needs more than 2000 ms. After a restart
// the read position 0 could not be trusted to reach 4800, so the restart flag ends the take by
// itself.
INSTANTIATE_TEST_SUITE_P(Endings, TakeDrainTable, testing::Values(
    DrainCase{"the service published its end and we read it", 10, 4800, 4800, std::nullopt, false, DrainEnd::daemon},
    DrainCase{"one frame short of the service's end", 10, 4792, 4800, 9600, false, std::nullopt},
    DrainCase{"the final position wins over the local one", 10, 4800, 9600, 4800, false, std::nullopt},
    DrainCase{"capture goes on: read up to the position at Stop", 10, 4800, 0, 4800, false, DrainEnd::local},
    DrainCase{"capture goes on: not there yet", 10, 4792, 0, 4800, false, std::nullopt},
    DrainCase{"nothing was written when Stop was pressed: at once", 0, 0, 0, 0, false, DrainEnd::local},
    DrainCase{"position at Stop unknown, capture goes on: wait", 2000, 100, 0, std::nullopt, false, std::nullopt},
    DrainCase{"2000 ms is not yet the time-out", 2000, 0, 4800, 4800, false, std::nullopt},
    DrainCase{"2001 ms is", 2001, 0, 4800, 4800, false, DrainEnd::timeout},
    DrainCase{"a new capture reset the positions", 10, 0, 0, 4800, true, DrainEnd::restarted}));

TEST(TakeDrain, NamesItsEndings)
{
    EXPECT_STREQ(drainEndName(DrainEnd::daemon), "daemon");
    EXPECT_STREQ(drainEndName(DrainEnd::local), "local");
    EXPECT_STREQ(drainEndName(DrainEnd::timeout), "timeout");
    EXPECT_STREQ(drainEndName(DrainEnd::restarted), "restarted");
}

TEST(TakeReport, PeakInDecibels)
{
    // Zero has no finite logarithm, so it gets a fixed floor of -144.
    EXPECT_EQ(peakDbfs(0.0f), -144.0f);
    EXPECT_FLOAT_EQ(peakDbfs(1.0f), 0.0f);
    // 20 * log10(0.001) is -60, and 20 * log10(2) is about 6.02: peaks above full scale are not
    // clamped to 0.
    EXPECT_NEAR(peakDbfs(0.001f), -60.0f, 1e-4);
    EXPECT_NEAR(peakDbfs(2.0f), 6.0206f, 1e-3);
}

struct SilenceCase {
    const char* why;
    // The braces in the tables give the bytes, the seconds, the peak in dBFS and whether the take
    // was cancelled, in that order.
    TakeOutcome take;
    bool silent;
};

class SilentTake : public testing::TestWithParam<SilenceCase> {};

TEST_P(SilentTake, NeedsThreeSecondsBelowMinusSixty)
{
    EXPECT_EQ(isSilentTake(GetParam().take), GetParam().silent) << GetParam().why;
}

// The length limit is inclusive and the peak limit is not: 3.0 s is long enough, while -60 dBFS is
// already too loud to be silent.
INSTANTIATE_TEST_SUITE_P(Takes, SilentTake, testing::Values(
    SilenceCase{"3.5 s of digital silence", {400000, 3.5, -144.0f, false}, true},
    SilenceCase{"exactly 3 s", {400000, 3.0, -70.0f, false}, true},
    SilenceCase{"2.9 s is too short", {400000, 2.9, -144.0f, false}, false},
    SilenceCase{"-60 dBFS is not below -60", {400000, 10.0, -60.0f, false}, false},
    SilenceCase{"cancelled takes are never silent", {400000, 10.0, -144.0f, true}, false}));

struct EventCase {
    const char* why;
    TakeOutcome take;
    std::vector<std::string> names;
};

class TakeEvents : public testing::TestWithParam<EventCase> {};

TEST_P(TakeEvents, FollowTheTakesSizeLengthAndPeak)
{
    const EventCase& c = GetParam();
    std::vector<std::string> names;
    for (const TakeFunnelEvent& event : takeFunnelEvents(c.take, {}, {})) {
        // Joins the event name to the value of its first tag, so the table also fixes which tag
        // comes first. The empty census and source add no tags, which leaves first_success as a
        // bare name.
        names.push_back(event.name + (event.tags.empty() ? "" : ":" + event.tags.front().second));
    }
    EXPECT_EQ(names, c.names) << c.why;
}

// Large means more than 102,400 bytes. A small take gives no_bytes once it is 3 s long, even with
// audio at -12 dBFS, and never first_success or silent_take.
INSTANTIATE_TEST_SUITE_P(Takes, TakeEvents, testing::Values(
    EventCase{"large and silent: the silent take, then digital silence", {400000, 3.5, -144.0f, false},
              {"funnel.capture.silent_take:-144", "funnel.capture.recorded_silent:digital_silence"}},
    EventCase{"large with audio", {400000, 3.5, -12.0f, false}, {"funnel.capture.first_success"}},
    EventCase{"large, short and no audio", {400000, 2.9, -144.0f, false},
              {"funnel.capture.recorded_silent:short_take_no_audio"}},
    EventCase{"large, short and very quiet (-100 dBFS)", {400000, 2.0, -100.0f, false},
              {"funnel.capture.recorded_silent:short_take_no_audio"}},
    EventCase{"102,401 bytes is large", {102401, 1.0, -12.0f, false}, {"funnel.capture.first_success"}},
    EventCase{"102,400 bytes is not", {102400, 1.0, -12.0f, false}, {}},
    EventCase{"small but 3 s long: no bytes", {102400, 3.0, -12.0f, false}, {"funnel.capture.recorded_silent:no_bytes"}},
    EventCase{"small, long and silent: no bytes and digital silence", {0, 4.0, -144.0f, false},
              {"funnel.capture.recorded_silent:no_bytes", "funnel.capture.recorded_silent:digital_silence"}},
    EventCase{"small and short: nothing", {1000, 2.9, -144.0f, false}, {}},
    EventCase{"cancelled: nothing", {400000, 10.0, -144.0f, true}, {}}));

TEST(TakeEventTags, CarryTheirValuesInOrder)
{
    const sentry::Tags census{{"audio_streams", "none"}};
    const sentry::Tags source{{"mode", "system"}};
    const auto silent = takeFunnelEvents({400000, 3.57, -80.5f, false}, census, source);
    ASSERT_EQ(silent.size(), 2u);
    EXPECT_TRUE(silent[0].withLogs);
    // The peak -80.5 is rounded to -81, while 3.57 s is cut to whole seconds, 3.
    EXPECT_EQ(silent[0].tags, (sentry::Tags{{"peak_db", "-81"}, {"secs", "3"}, {"audio_streams", "none"},
                                            {"mode", "system"}}));
    EXPECT_FALSE(silent[1].withLogs);
    // Here the source tags come before the census tags, the reverse of the event above.
    EXPECT_EQ(silent[1].tags, (sentry::Tags{{"reason", "digital_silence"}, {"peak_db", "-81"}, {"mode", "system"},
                                            {"audio_streams", "none"}}));

    // A short take reports its length to one decimal: 2.46 becomes 2.5.
    const auto shortTake = takeFunnelEvents({400000, 2.46, -144.0f, false}, census, source);
    ASSERT_EQ(shortTake.size(), 1u);
    EXPECT_EQ(shortTake[0].tags, (sentry::Tags{{"reason", "short_take_no_audio"}, {"secs", "2.5"},
                                               {"audio_streams", "none"}, {"mode", "system"}}));

    const auto noBytes = takeFunnelEvents({0, 3.2, -12.0f, false}, census, source);
    ASSERT_EQ(noBytes.size(), 1u);
    EXPECT_EQ(noBytes[0].tags, (sentry::Tags{{"reason", "no_bytes"}, {"audio_streams", "none"}, {"mode", "system"}}));
}

} // namespace
} // namespace quavermint
