/*
 * Checks how snapshots of the processes playing audio are summed into counts, and how those
 * counts, the default output and the saved source selection turn into Sentry tags. Small helpers
 * build the snapshots, run them through CensusCounts::add and appendCensusTags, and hand the tags
 * to table-driven tests as a map. The last tests run PlaybackCensus itself, on a scan function of
 * their own or on a simulated sound server. Those that read its counts call start(), stop() and
 * counts() in that order, so that the numbers are final.
 */
#include "app/tray/recording/CensusTags.h"
#include "app/tray/recording/PlaybackCensus.h"

#include "core/util/SourceSelection.h"
#include "support/SimWorldBuilder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>

namespace quavermint {
namespace {

using namespace std::chrono_literals;

// The names go into one device list at most, and the default device wins: playing({"Zoom"}, 0, 1)
// fills appsElsewhere, while a call with both counts above zero would fill appsOnDefault alone.
AudioProcessSnapshot playing(std::vector<std::string> apps, std::uint32_t onDefault = 1, std::uint32_t elsewhere = 0)
{
    AudioProcessSnapshot snapshot;
    // At least one process is outputting even when no names are given, so an empty list stands for
    // audio from an unnamed program, not for silence.
    snapshot.outputtingCount = static_cast<std::uint32_t>(std::max<std::size_t>(apps.size(), 1));
    snapshot.playingApps = apps;
    snapshot.onDefaultCount = onDefault;
    snapshot.elsewhereCount = elsewhere;
    if (onDefault > 0) {
        snapshot.appsOnDefault = apps;
    } else if (elsewhere > 0) {
        snapshot.appsElsewhere = apps;
    }
    return snapshot;
}

// Only a routing tool's companion plays: its output is excluded from captures.
AudioProcessSnapshot onlyExcludedToolPlaying()
{
    AudioProcessSnapshot snapshot;
    snapshot.outputtingCount = 1;
    // Equal to outputtingCount: nothing is left once the excluded process is taken away, which is
    // what makes this an excluded-only scan and not one with audio.
    snapshot.excludedCount = 1;
    snapshot.companionPids = {900};
    snapshot.toolNames = {"Loopback"};
    return snapshot;
}

// A map allows look-up by key but sorts the tags and merges equal keys, so tests that care about
// order or number look at the sentry::Tags list itself.
std::map<std::string, std::string> tagMap(const sentry::Tags& tags)
{
    return {tags.begin(), tags.end()};
}

// Runs the whole path from snapshots to tags against a world whose one output has the given width.
// An empty vector leaves the counts at their initial values, as for a take without a scan.
sentry::Tags censusTags(const std::vector<AudioProcessSnapshot>& snapshots, std::uint32_t outputChannels = 2,
                        bool levelCompensation = false)
{
    CensusCounts census;
    for (const AudioProcessSnapshot& snapshot : snapshots) {
        census.add(snapshot);
    }
    auto world = test::SimWorldBuilder().output("Speakers", "sim.speakers", outputChannels).build();
    sentry::Tags tags;
    appendCensusTags(census, world.get(), levelCompensation, tags);
    return tags;
}

// The four scans fall into two with audio, one excluded-only and one empty; the empty one raises
// nothing but the total.
TEST(CensusCounts, CountsEachSnapshotAndKeepsEveryNameOnceInFirstSeenOrder)
{
    CensusCounts census;
    census.add(playing({"Spotify", "Chrome"}));
    census.add(onlyExcludedToolPlaying());
    census.add(playing({"Chrome", "Zoom"}, 0, 1));
    census.add(AudioProcessSnapshot{});

    EXPECT_EQ(census.scans, 4u);
    EXPECT_EQ(census.scansWithAudio, 2u);
    EXPECT_EQ(census.excludedOnlyScans, 1u);
    EXPECT_EQ(census.defaultDeviceScans, 1u);
    EXPECT_EQ(census.elsewhereScans, 1u);
    EXPECT_EQ(census.playingApps, (std::vector<std::string>{"Spotify", "Chrome", "Zoom"}));
    EXPECT_EQ(census.excludedTools, (std::vector<std::string>{"Loopback"}));
    EXPECT_EQ(census.appsOnDefault, (std::vector<std::string>{"Spotify", "Chrome"}));
    // Chrome is in both device lists because each list drops repeats on its own: it played to the
    // default device in the first scan and elsewhere in the third.
    EXPECT_EQ(census.appsElsewhere, (std::vector<std::string>{"Chrome", "Zoom"}));
}

struct TagCase {
    const char* why;
    std::vector<AudioProcessSnapshot> snapshots;
    std::map<std::string, std::string> expected;
};

class CensusTagTable : public testing::TestWithParam<TagCase> {};

TEST_P(CensusTagTable, DescribesWhatPlayedDuringTheTake)
{
    const TagCase& c = GetParam();
    const auto tags = tagMap(censusTags(c.snapshots));
    // Only the keys a case lists are compared, so a case can leave out tags it is not about. A
    // listed key that was never appended makes at() throw, which fails the test.
    for (const auto& [key, value] : c.expected) {
        EXPECT_EQ(tags.at(key), value) << c.why << ": " << key;
    }
}

// Scans with audio are weighed against all scans: 2 of 2 reads "throughout", 1 of 2 "partial".
// With no scans the answer is "unknown", which is kept apart from "none", where a scan ran and
// found nothing.
INSTANTIATE_TEST_SUITE_P(Takes, CensusTagTable, testing::Values(
    TagCase{"no scan at all", {},
            {{"audio_streams", "unknown"}, {"played_to", "unknown"}, {"playing_apps", "unrecognised"},
             {"excluded", "none"}, {"apps_on_default", "none"}, {"apps_elsewhere", "none"}}},
    TagCase{"audio in every scan", {playing({"Spotify"}), playing({"Spotify"})},
            {{"audio_streams", "throughout"}, {"played_to", "default"}, {"playing_apps", "Spotify"},
             {"apps_on_default", "Spotify"}}},
    TagCase{"audio in some scans", {playing({"Spotify"}), AudioProcessSnapshot{}},
            {{"audio_streams", "partial"}, {"played_to", "default"}}},
    TagCase{"only excluded routing tools played", {onlyExcludedToolPlaying(), onlyExcludedToolPlaying()},
            {{"audio_streams", "excluded_only"}, {"played_to", "none"}, {"excluded", "Loopback"}}},
    TagCase{"nothing played", {AudioProcessSnapshot{}},
            {{"audio_streams", "none"}, {"played_to", "none"}}},
    TagCase{"audio went to another device", {playing({"Zoom"}, 0, 1)},
            {{"played_to", "other"}, {"apps_elsewhere", "Zoom"}, {"apps_on_default", "none"}}},
    TagCase{"both the default and another device", {playing({"Zoom"}, 0, 1), playing({"Chrome"}, 1, 0)},
            {{"played_to", "both"}}},
    TagCase{"six applications: four names and an ellipsis",
            {playing({"Chrome", "Safari", "Firefox", "Spotify", "Music", "VLC"})},
            {{"playing_apps", "Chrome,Safari,Firefox,Spotify,\u2026"}}}));

// Walks the list directly, since tagMap would sort the keys and hide a changed order.
TEST(CensusTags, AreAppendedInTheirOrder)
{
    const sentry::Tags tags = censusTags({playing({"Spotify"})});
    std::vector<std::string> keys;
    for (const auto& [key, value] : tags) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"audio_streams", "playing_apps", "excluded", "played_to",
                                              "apps_on_default", "apps_elsewhere", "out_channels", "tap_path"}));
}

struct TapPathCase {
    const char* why;
    std::uint32_t channels;
    bool levelCompensation;
    const char* tapPath;
};

class CensusTapPath : public testing::TestWithParam<TapPathCase> {};

TEST_P(CensusTapPath, FollowsTheDefaultOutputWidthAndLevelCompensation)
{
    const TapPathCase& c = GetParam();
    // No snapshots are needed: the two tags checked here come from the output's width and the
    // level compensation flag.
    const auto tags = tagMap(censusTags({}, c.channels, c.levelCompensation));
    EXPECT_EQ(tags.at("out_channels"), std::to_string(c.channels)) << c.why;
    EXPECT_EQ(tags.at("tap_path"), c.tapPath) << c.why;
}

// "device" needs both more than two channels and level compensation. The cases 2 with it and 8
// without it each miss one condition and give "global"; 3 is the smallest width that passes.
INSTANTIATE_TEST_SUITE_P(Outputs, CensusTapPath, testing::Values(
    TapPathCase{"stereo output is always global", 2, true, "global"},
    TapPathCase{"three channels with level compensation: the device", 3, true, "device"},
    TapPathCase{"eight channels without level compensation", 8, false, "global"},
    TapPathCase{"eight channels with level compensation", 8, true, "device"}));

// The world has an input and no output. Level compensation is on, so it is the width of zero alone
// that keeps the path "global".
TEST(CensusTags, NoDefaultOutputGivesZeroChannels)
{
    auto world = test::SimWorldBuilder().input("Mic", "sim.mic").build();
    EXPECT_EQ(defaultOutputChannels(*world), 0u);
    sentry::Tags tags;
    appendCensusTags(CensusCounts{}, world.get(), true, tags);
    EXPECT_EQ(tagMap(tags).at("tap_path"), "global");
}

// Four names still fit without an ellipsis; from the fifth on, one ellipsis stands for all the
// rest. The fallback text is used for an empty list only.
TEST(JoinForTag, ListsUpToFourNames)
{
    EXPECT_EQ(joinForTag({}, "none"), "none");
    EXPECT_EQ(joinForTag({"A"}, "none"), "A");
    EXPECT_EQ(joinForTag({"A", "B", "C", "D"}, "none"), "A,B,C,D");
    EXPECT_EQ(joinForTag({"A", "B", "C", "D", "E"}, "none"), "A,B,C,D,\u2026");
}

struct SourceCase {
    const char* why;
    SourceSelection selection;
    std::map<std::string, std::string> expected;
};

// App number i gets gains[i] and an id of its own, while the display name is the same for all.
// With `chosen` false the apps stay in the selection but are not in use.
SourceSelection chosenApps(std::vector<float> gains, bool chosen = true)
{
    SourceSelection selection;
    selection.chosen = chosen;
    for (std::size_t i = 0; i < gains.size(); ++i) {
        selection.apps.push_back({"com.example.app" + std::to_string(i), "App", gains[i]});
    }
    return selection;
}

// Leaves `chosen` and the app list at their defaults, so the input is the only thing switched on.
SourceSelection inputAlone()
{
    SourceSelection selection;
    selection.inputOn = true;
    selection.inputUid = "sim.mic";
    return selection;
}

class SourceTagTable : public testing::TestWithParam<SourceCase> {};

TEST_P(SourceTagTable, DescribeTheSavedSource)
{
    const SourceCase& c = GetParam();
    test::TempDir dir;
    // The selection goes through a real file, so each case covers the writer and the reader
    // together. The assertion stops the test before it reads a file that was not saved.
    ASSERT_TRUE(saveSourceSelection(c.selection, dir / "source-selection"));
    sentry::Tags tags;
    appendSourceTags(tags, dir / "source-selection");
    // Guards the tags[0] access below, and shows a repeated key that the map would swallow.
    ASSERT_EQ(tags.size(), 4u);
    EXPECT_EQ(tags[0].first, "mode");
    EXPECT_EQ(tagMap(tags), c.expected) << c.why;
}

// Gain 0 counts as muted, a gain between 0 and 1 as attenuated and 1 as neither: {0, 0.5, 1} gives
// 3 apps, 1 muted and 1 attenuated.
INSTANTIATE_TEST_SUITE_P(Sources, SourceTagTable, testing::Values(
    SourceCase{"system audio", SourceSelection{},
               {{"mode", "system"}, {"apps", "0"}, {"muted_apps", "0"}, {"attenuated_apps", "0"}}},
    SourceCase{"chosen apps: one muted, one attenuated, one full", chosenApps({0.0f, 0.5f, 1.0f}),
               {{"mode", "chosen"}, {"apps", "3"}, {"muted_apps", "1"}, {"attenuated_apps", "1"}}},
    SourceCase{"apps listed but not chosen count nothing", chosenApps({0.0f, 0.5f}, false),
               {{"mode", "system"}, {"apps", "0"}, {"muted_apps", "0"}, {"attenuated_apps", "0"}}},
    SourceCase{"the input alone reads as system", inputAlone(),
               {{"mode", "system"}, {"apps", "0"}, {"muted_apps", "0"}, {"attenuated_apps", "0"}}}));

// The first scan neither waits for the interval nor is lost when stop() follows at once, so even
// the shortest take has something to report.
TEST(PlaybackCensus, ATakeShorterThanASecondHasExactlyOneScan)
{
    std::atomic<int> taken{0};
    PlaybackCensus census([&] { ++taken; return playing({"Spotify"}); }, PlaybackCensus::kScanInterval);
    census.start();
    census.stop();

    EXPECT_EQ(taken.load(), 1);
    const CensusCounts counts = census.counts();
    EXPECT_EQ(counts.scans, 1u);
    EXPECT_EQ(counts.playingApps, std::vector<std::string>{"Spotify"});
}

// The census keeps scanning until stopped, and the recording thread's copy after the join holds
// every scan the thread made. Under ThreadSanitizer this checks the hand-over.
TEST(PlaybackCensus, ScansRepeatedlyUntilStopped)
{
    // Atomic because the census thread raises it while the test thread polls it.
    std::atomic<int> taken{0};
    PlaybackCensus census(
        [&] {
            ++taken;
            // Even calls return audio and odd ones silence, so n scans hold n / 2 with audio,
            // rounded down: 51 scans give 25.
            return taken % 2 == 0 ? playing({"Spotify"}) : AudioProcessSnapshot{};
        },
        0ms);
    census.start();
    while (taken.load() < 50) {
        std::this_thread::yield();
    }
    census.stop();

    const CensusCounts counts = census.counts();
    // Exact equality holds only after stop(): no further scan can then raise `taken`.
    EXPECT_EQ(counts.scans, static_cast<std::uint32_t>(taken.load()));
    EXPECT_EQ(counts.scansWithAudio, counts.scans / 2);
}

TEST(PlaybackCensus, DestructionStopsARunningCensus)
{
    // Declared outside the block so that it outlives the census whose scan function refers to it.
    std::atomic<int> taken{0};
    {
        PlaybackCensus census([&] { ++taken; return AudioProcessSnapshot{}; }, PlaybackCensus::kScanInterval);
        census.start();
    }
    EXPECT_EQ(taken.load(), 1);
}

// The second process is set up as not playing, so only the first may appear, under its readable
// name and not its bundle id.
TEST(PlaybackCensus, ScansTheSoundServersProcesses)
{
    auto world = test::SimWorldBuilder()
                     .output("Speakers", "sim.speakers")
                     .process(501, "com.spotify.client")
                     .process(502, "org.videolan.vlc", false)
                     .build();
    PlaybackCensus census(*world);
    census.start();
    census.stop();

    const CensusCounts counts = census.counts();
    EXPECT_EQ(counts.scans, 1u);
    EXPECT_EQ(counts.scansWithAudio, 1u);
    EXPECT_EQ(counts.playingApps, std::vector<std::string>{"Spotify"});
    EXPECT_EQ(counts.appsOnDefault, std::vector<std::string>{"Spotify"});
}

} // namespace
} // namespace quavermint
