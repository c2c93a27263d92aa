/*
 * Drives the choice between reading an output's exact stereo pair and taking a stereo mixdown, the
 * gain that makes up for the mixdown, and the small files that remember verdicts and user choices.
 * Capture tests prepare devices and stored files in a SystemAudioRig, then let config() plan the
 * path, and start the rig only where samples or the watchdog matter. Players added after config()
 * are left for the watchdog to find. The file tests work without a rig, in a temporary home or
 * with none.
 */
#include "platform/capture/SystemAudioSourceCoreTaps.h"

#include "core/util/CapturePathPreferences.h"
#include "core/util/DiagPairPath.h"
#include "core/util/TapVerdicts.h"
#include "platform/capture/CapturePathFiles.h"
#include "platform/capture/OutputDeviceQueries.h"
#include "support/CaseName.h"
#include "support/FunnelEventRecorder.h"
#include "support/LogLineCapture.h"

#include "SystemAudioRig.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>

namespace quavermint {
namespace {

using test::SystemAudioRig;

// Device and stored files have to use the same UID: verdicts, pair files and user choices are
// looked up by UID and channel count.
constexpr const char* kUid = "sim.interface";

// The folders come first because ofstream does not create them and would fail without an
// exception. The temporary stream closes at the end of its statement, so the text is on disk when
// the function returns.
void writeFile(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

// Whole seconds, the unit of the verdict stamps, where one day counts as 86400.
std::int64_t unixNow()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

// --- which path a capture plans ---------------------------------------------------------------------

struct PlanCase {
    const char* why;
    std::uint32_t channels;
    bool levelCompensation;
    const char* pairFile; // content of the "pair-" file, nullptr: none
    int userMode;         // -1: no row in device-paths.tsv
    bool recentVerdict;
    bool plannedBefore;   // a capture was planned since the service started
    bool playsElsewhere;  // the only player renders to another device
    bool exactPair;
};

class CapturePathPlan : public testing::TestWithParam<PlanCase> {};

TEST_P(CapturePathPlan, ChoosesBetweenTheExactPairAndTheMixdown)
{
    const PlanCase& c = GetParam();
    SystemAudioRig rig;
    rig.addOutput("Interface", kUid, c.channels, true);
    const hal::ObjectId headphones = rig.addOutput("Headphones", "sim.headphones", 2);
    // An empty device list puts the player on the default output; naming the headphones makes it
    // the only player and on another device, which is what the plan reacts to.
    rig.addPlayer(501, "com.spotify.client", 0.25f, c.playsElsewhere ? std::vector<hal::ObjectId>{headphones}
                                                                     : std::vector<hal::ObjectId>{});
    if (c.pairFile != nullptr) {
        writeFile(diagPairPath(kUid, c.channels), c.pairFile);
    }
    if (c.userMode >= 0) {
        setCapturePathPreference(kUid, c.channels, static_cast<std::uint32_t>(c.userMode));
    }
    if (c.recentVerdict) {
        // One minute old, well inside the day for which a verdict counts, so the test does not
        // depend on how long it runs.
        recordDeafVerdict(kUid, static_cast<std::int32_t>(c.channels), unixNow() - 60);
    }
    // Stored state and this flag have to be in place before config(), which decides the path. With
    // the flag false, a stored verdict is tested again instead of followed.
    rig.processState->planned = c.plannedBefore;

    SystemAudioSourceCoreTaps& source = rig.makeSource();
    source.setLevelCompensation(c.levelCompensation);
    source.config();
    EXPECT_EQ(source.onDeviceTap(), c.exactPair) << c.why;
}

// After the text, each row gives channels, level compensation, pair file, user mode, recent
// verdict, planned before, plays elsewhere and the expected exact pair. User mode 1 forces the
// pair and 2 the mixdown, whatever the rest says. Without a user row, six channels need level
// compensation or a pair file holding 1, and a recent verdict or audio elsewhere still keeps the
// mixdown. The row with verdict true and planned before false is the exception: it takes the pair
// once more.
INSTANTIATE_TEST_SUITE_P(
    Cases, CapturePathPlan,
    testing::Values(
        PlanCase{"a stereo output plans the mixdown", 2, true, nullptr, -1, false, true, false, false},
        PlanCase{"six channels with level compensation take the exact pair", 6, true, nullptr, -1, false, true, false,
                 true},
        PlanCase{"six channels without level compensation take the mixdown", 6, false, nullptr, -1, false, true,
                 false, false},
        PlanCase{"a proven pair needs no level compensation", 6, false, "1", -1, false, true, false, true},
        PlanCase{"a pair file holding 0 proves nothing", 6, false, "0", -1, false, true, false, false},
        PlanCase{"the user's pair needs no level compensation", 6, false, nullptr, 1, false, true, false, true},
        PlanCase{"the user's mix wins over a proven pair", 6, true, "1", 2, false, true, false, false},
        PlanCase{"the user's pair wins over a deaf verdict", 6, false, nullptr, 1, true, true, false, true},
        PlanCase{"the user's pair wins over audio elsewhere", 6, false, nullptr, 1, false, true, true, true},
        PlanCase{"a recent deaf verdict keeps the mixdown", 6, true, nullptr, -1, true, true, false, false},
        PlanCase{"the first capture since launch re-tests a deaf verdict", 6, true, nullptr, -1, true, false, false,
                 true},
        PlanCase{"audio playing elsewhere keeps the mixdown", 6, true, nullptr, -1, false, true, true, false}),
    test::caseName<PlanCase>);

TEST(CapturePathPlanning, AudioElsewhereLeavesTheGainAtOneAndIsReportedOncePerDevice)
{
    test::LogLineCapture log;
    SystemAudioRig rig;
    test::FunnelEventRecorder funnel;
    rig.addOutput("Interface", kUid, 6, true);
    const hal::ObjectId headphones = rig.addOutput("Headphones", "sim.headphones", 2);
    rig.addPlayer(501, "com.spotify.client", 0.25f, {headphones});
    // Two captures in one rig share its process state, which separates what happens for each
    // capture from what is reported once.
    for (int capture = 0; capture < 2; ++capture) {
        SystemAudioSourceCoreTaps& source = rig.makeSource();
        source.setLevelCompensation(true);
        source.config();
        // The ceiling is 1 although the output has six channels. With nobody playing, the same
        // width gives a ceiling of 3, so it is the player on the headphones that holds the gain
        // down.
        EXPECT_FLOAT_EQ(source.currentGainCeiling(), 1.0f);
    }
    EXPECT_EQ(log.count("1 playing process(es) are rendering to a DIFFERENT device than the default output"), 2);
    const auto switches = funnel.named("funnel.capture.path_switch");
    // The log line came twice, the event once. ASSERT stops the test here, as indexing an empty
    // list below would be undefined.
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_EQ(switches[0].tag("reason"), "audio_elsewhere");
    EXPECT_EQ(switches[0].tag("device"), "Interface");
    EXPECT_EQ(switches[0].tag("channels"), "6");
    EXPECT_EQ(switches[0].tag("to_default"), "0");
    EXPECT_EQ(switches[0].tag("elsewhere"), "1");
    EXPECT_EQ(switches[0].tag("proven"), "0");
}

TEST(CapturePathPlanning, AStoredVerdictIsRetestedOnceAfterLaunchThenHonoured)
{
    test::LogLineCapture log;
    SystemAudioRig rig;
    test::FunnelEventRecorder funnel;
    rig.addOutput("Interface", kUid, 6, true);
    rig.addPlayer(501, "com.spotify.client", 0.25f);
    recordDeafVerdict(kUid, 6, unixNow() - 60);

    SystemAudioSourceCoreTaps& first = rig.makeSource();
    first.setLevelCompensation(true);
    first.config();
    EXPECT_TRUE(first.onDeviceTap());
    EXPECT_TRUE(log.contains("MultiCh: 'sim.interface' has a stored deaf verdict, but this is the first capture since "
                             "launch -- re-testing the exact pair"));

    // Planning the first capture used up the one new test. The verdict on file has not changed,
    // but this source now follows it and starts on the mixdown.
    SystemAudioSourceCoreTaps& second = rig.makeSource();
    second.setLevelCompensation(true);
    second.config();
    EXPECT_FALSE(second.onDeviceTap());
    EXPECT_TRUE(log.contains("MultiCh: 'sim.interface' (6 ch) is on record as delivering silence through the exact "
                             "pair -- starting on the stereo mixdown. Re-tested after 24 h."));
    const auto switches = funnel.named("funnel.capture.path_switch");
    // The re-test by the first source sends no such event; the single one belongs to the second
    // source.
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_EQ(switches[0].tag("reason"), "verdict_honoured");
}

TEST(CapturePathPlanning, PreferredPairOnTheSecondStreamIsReadExactly)
{
    SystemAudioRig rig;
    hal::sim::DeviceSpec spec = hal::sim::DeviceSpec::output("Interface", kUid);
    spec.outputStreams = {2, 6};
    // Preferred channels count from 1 across all streams. The first stream holds channels 1 and 2,
    // so 3 and 4 are channels 0 and 1 of the second stream, which is six wide.
    spec.preferredStereo = {3, 4};
    const hal::ObjectId device = rig.addOutput(spec, true);
    // The player's channels count from 0 across the device, so {2, 3} are the preferred channels 3
    // and 4. The other player is louder, so a tap on the wrong stream would show up as 0.5 and a
    // mix of both as some other value.
    rig.addPlayer(501, "com.spotify.client", 0.25f, {}, {2, 3});
    rig.addPlayer(502, "org.videolan.vlc", 0.5f, {}, {0, 1}); // on the first stream: not in the pair

    const ChannelLocation third = locateOutputChannel(*rig.world, device, 3);
    EXPECT_EQ(third.stream, 1);
    EXPECT_EQ(third.channel, 0);
    EXPECT_EQ(third.width, 6);

    SystemAudioSourceCoreTaps& source = rig.makeSource();
    source.setLevelCompensation(true);
    source.config();
    ASSERT_TRUE(source.onDeviceTap());
    // The tap has the width of the one stream it reads, 6, not the 8 channels of the device.
    EXPECT_EQ(source.currentTapChannels(), 6);
    rig.start();
    rig.world->runCycles(3);
    // The level arrives exactly as played: the exact pair is neither folded down nor raised by a
    // gain.
    for (const float sample : rig.received()) {
        ASSERT_NEAR(sample, 0.25f, 1e-6f);
    }
}

TEST(CapturePathPlanning, PreferredChannelsSpanningStreamsTakeTheLeftAndTheNextChannel)
{
    test::LogLineCapture log;
    SystemAudioRig rig;
    hal::sim::DeviceSpec spec = hal::sim::DeviceSpec::output("Interface", kUid);
    spec.outputStreams = {3, 5};
    // With three channels on the first stream, preferred channel 3 is its last, index 2, and
    // channel 4 is the first of the second stream. A pair has to come from one stream, so the left
    // channel decides and the right becomes index 3.
    spec.preferredStereo = {3, 4};
    rig.addOutput(spec, true);
    rig.addPlayer(501, "com.spotify.client", 0.25f);
    SystemAudioSourceCoreTaps& source = rig.makeSource();
    source.setLevelCompensation(true);
    source.config();
    EXPECT_TRUE(log.contains("MultiCh: preferred channels span streams (L=0,R=1); using stream 0 ch 2+3"));
    // Channel 3 does not exist on a 3-channel stream: the tap reads its first pair instead.
    EXPECT_TRUE(log.contains("MultiCh: extract idx 2/3 out of range for 3-ch tap; using 0/1"));
}

// --- the mixdown gain -------------------------------------------------------------------------------

TEST(MixdownGain, ChosenAppOnAStereoAndASixChannelDeviceStaysProvisionalAtOne)
{
    SystemAudioRig rig;
    const hal::ObjectId six = rig.addOutput("Interface", kUid, 6, true);
    const hal::ObjectId stereo = rig.addOutput("Headphones", "sim.headphones", 2);
    // One player renders to a six-channel and a stereo device at once. A single gain cannot suit
    // both, so it stays at 1 and remains open.
    rig.addPlayer(501, "com.spotify.client", 0.25f, {six, stereo});
    SystemAudioSourceCoreTaps& source = rig.makeSource();
    source.setChosenApps({501}, {1.0f});
    source.config();
    EXPECT_FLOAT_EQ(source.currentMixdownGain(), 1.0f);
    EXPECT_FALSE(source.isGainResolved());
}

// System mix on a six-channel output with nobody playing at set-up: the gain starts provisional at
// 1.0, nothing changes while nobody plays, and the watchdog settles it from the players it finds.
TEST(MixdownGain, WithNobodyPlayingOnlyTheSetUpSetsAProvisionalGain)
{
    test::LogLineCapture log;
    SystemAudioRig rig;
    rig.addOutput("Interface", kUid, 6, true);
    SystemAudioSourceCoreTaps& source = rig.makeSource();
    source.config();
    // Six channels over the two of a pair give the ceiling of 3. It is only the limit; the gain in
    // use stays at 1 until players are found.
    EXPECT_FLOAT_EQ(source.currentGainCeiling(), 3.0f);
    EXPECT_FLOAT_EQ(source.currentMixdownGain(), 1.0f);
    EXPECT_FALSE(source.isGainResolved());
    EXPECT_TRUE(log.contains("MultiCh: global-tap gain provisionally set to 1.0x (+0.0 dB) at tap setup -- 0 on the "
                             "default output, 0 elsewhere"));
    rig.start();
    rig.watchdogSeconds(2);
    EXPECT_FALSE(source.isGainResolved());
    // The one line comes from config(). Two seconds of watchdog without players add no second one.
    EXPECT_EQ(log.count("gain provisionally set"), 1);
}

// The two flags say where players are put; gain and resolved are what is expected after one second
// of the watchdog.
struct GainCase {
    const char* why;
    bool onDefault;
    bool elsewhere;
    float gain;
    bool resolved;
};

class MixdownGainSettles : public testing::TestWithParam<GainCase> {};

TEST_P(MixdownGainSettles, FromWherePlayersRender)
{
    const GainCase& c = GetParam();
    SystemAudioRig rig;
    rig.addOutput("Interface", kUid, 6, true);
    const hal::ObjectId headphones = rig.addOutput("Headphones", "sim.headphones", 2);
    SystemAudioSourceCoreTaps& source = rig.makeSource();
    source.config();
    // Players are added only after this point. Were they there before config(), the gain could be
    // settled at set-up and the watchdog would have nothing to show.
    ASSERT_FALSE(source.isGainResolved());
    if (c.onDefault) {
        rig.addPlayer(501, "com.spotify.client", 0.25f);
    }
    if (c.elsewhere) {
        rig.addPlayer(502, "org.videolan.vlc", 0.25f, {headphones});
    }
    rig.start(); // the watchdog's playback watcher finds the players when it starts
    rig.watchdogSeconds(1);
    EXPECT_FLOAT_EQ(source.currentMixdownGain(), c.gain) << c.why;
    EXPECT_EQ(source.isGainResolved(), c.resolved) << c.why;
}

// A gain of 1 can mean two things, which is why resolved is checked too: with everybody elsewhere
// it is the final answer, with players on both it is still provisional.
INSTANTIATE_TEST_SUITE_P(Cases, MixdownGainSettles,
                         testing::Values(GainCase{"everybody on the default output", true, false, 3.0f, true},
                                         GainCase{"everybody elsewhere", false, true, 1.0f, true},
                                         GainCase{"players on both", true, true, 1.0f, false}),
                         test::caseName<GainCase>);

TEST(MixdownGain, ANewGainIsReachedAfterExactlyTenMillisecondsRisingLinearly)
{
    SystemAudioRig rig;
    rig.addOutput("Interface", kUid, 6, true);
    SystemAudioSourceCoreTaps& source = rig.makeSource();
    source.config();
    rig.start();
    rig.addPlayer(501, "com.spotify.client", 0.3f); // the watcher sees it; the watchdog settles the gain
    // The gain has to be settled before the first cycle runs. Otherwise some frames would pass at
    // gain 1 and the ramp would not begin at frame 0, as the loop below expects.
    SystemAudioRig::waitFor([&] { return source.isGainResolved(); }, "the gain to resolve");
    ASSERT_FLOAT_EQ(source.currentMixdownGain(), 3.0f);

    rig.world->runCycles(2);
    const std::vector<float> samples = rig.received();
    // 2 * 1024 floats are 1024 stereo frames, left and right in turn, so samples[2 * k] below is
    // the left sample of frame k.
    ASSERT_GE(samples.size(), 2u * 1024u);
    // The mixdown spreads over six channels what only two carry: 0.3 * 2 / 6 = 0.1. The gain of 3
    // brings that back to 0.3.
    const float folded = 0.3f * 2.0f / 6.0f; // the mixdown of one pair of six channels
    // 480 frames are 10 ms at 48000 Hz. The gain rises from 1 to 3: frame 0 has about 1.004, frame
    // 239 exactly 2 and frame 479 reaches 3. Using k + 1 puts the full gain on the last frame of
    // the ramp, so the second loop can expect 0.3 from frame 480 on.
    for (std::size_t k = 0; k < 480; ++k) {
        const float gain = 1.0f + 2.0f * static_cast<float>(k + 1) / 480.0f;
        ASSERT_NEAR(samples[2 * k], folded * gain, 1e-5f) << "frame " << k;
    }
    for (std::size_t k = 480; k < 1024; ++k) {
        ASSERT_NEAR(samples[2 * k], 0.3f, 1e-5f) << "frame " << k;
    }
}

// --- the files --------------------------------------------------------------------------------------

struct VerdictAgeCase {
    const char* why;
    std::int64_t age;
    bool recent;
};

class DeafVerdictAge : public testing::TestWithParam<VerdictAgeCase> {};

TEST_P(DeafVerdictAge, CountsForOneDay)
{
    const VerdictAgeCase& c = GetParam();
    test::ScopedHome home;
    // A fixed time works because hasRecentDeafVerdict takes the current time as an argument. This
    // allows a check to the second: 86400 still counts, 86401 does not.
    const std::int64_t now = 1'700'000'000;
    recordDeafVerdict(kUid, 6, now - c.age);
    EXPECT_EQ(hasRecentDeafVerdict(kUid, 6, now), c.recent) << c.why;
    EXPECT_FALSE(hasRecentDeafVerdict(kUid, 8, now)) << "another width is another device";
}

INSTANTIATE_TEST_SUITE_P(Cases, DeafVerdictAge,
                         testing::Values(VerdictAgeCase{"86400 s old", 86400, true},
                                         VerdictAgeCase{"86401 s old", 86401, false}),
                         test::caseName<VerdictAgeCase>);

TEST(CapturePathFiles, RecordingAgainRestampsAndClearingDropsOnlyThatDevice)
{
    test::ScopedHome home;
    recordDeafVerdict(kUid, 6, 100);
    recordDeafVerdict("sim.other", 8, 150);
    recordDeafVerdict(kUid, 6, 200);
    std::vector<TapVerdict> rows = loadTapVerdicts();
    // Three recordings leave two rows, since the third replaces the first. Stamps this small are
    // far more than a day old and still load: age is judged in hasRecentDeafVerdict, not on
    // loading.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (TapVerdict{200, 6, kUid}));
    clearDeafVerdict(kUid, 6);
    rows = loadTapVerdicts();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].deviceUid, "sim.other");
}

struct UserPathCase {
    const char* why;
    std::vector<CapturePathPreference> rows;
    std::int32_t channels;
    std::uint32_t path;
};

class UserCapturePath : public testing::TestWithParam<UserPathCase> {};

// The two searches run in opposite directions. Among rows of the exact width the first wins; only
// if there is none does the last row of the device count, whatever its width.
TEST_P(UserCapturePath, ExactWidthFirstThenTheLastRowOfTheDevice)
{
    const UserPathCase& c = GetParam();
    test::ScopedHome home;
    saveCapturePathPreferences(c.rows);
    EXPECT_EQ(userCapturePathFor(kUid, c.channels), c.path) << c.why;
}

// In the second case width 6 occurs twice and the earlier row, the pair, wins over the later mix.
// In the third case neither 8 nor 10 fits 6, so the row for 10 decides as the last one.
INSTANTIATE_TEST_SUITE_P(
    Cases, UserCapturePath,
    testing::Values(UserPathCase{"no row", {}, 6, kCapturePathAuto},
                    UserPathCase{"the row of this width",
                                 {{kUid, 8, kCapturePathMix}, {kUid, 6, kCapturePathPair}, {kUid, 6, kCapturePathMix}},
                                 6, kCapturePathPair},
                    UserPathCase{"the last row of the device when no width matches",
                                 {{kUid, 8, kCapturePathMix}, {kUid, 10, kCapturePathPair}}, 6, kCapturePathPair},
                    UserPathCase{"another device's row does not count", {{"sim.other", 6, kCapturePathMix}}, 6,
                                 kCapturePathAuto}),
    test::caseName<UserPathCase>);

TEST(CapturePathFiles, SeenOnceIsTrueOncePerKeyAndDetail)
{
    test::ScopedHome home;
    // The marker lies in a folder below this one, and seenOnce creates no more than that last
    // level.
    std::filesystem::create_directories(home.path() / "Library/Application Support/Quavermint");
    EXPECT_TRUE(seenOnce("multich-device", "Interface/6"));
    EXPECT_FALSE(seenOnce("multich-device", "Interface/6"));
    // Key and detail both count: a new width, or the same detail under another key, is a first
    // time again.
    EXPECT_TRUE(seenOnce("multich-device", "Interface/8"));
    EXPECT_TRUE(seenOnce("path-verdict", "Interface/6"));
    // The memory is a file, not a variable. Its name holds the key in clear, then the hash of key
    // and detail joined by a bar, as 16 hexadecimal digits padded with zeros.
    const auto marker = home.path() / "Library/Application Support/Quavermint/diag" /
        fmt::format("multich-device-{:016x}.seen", diagPairHash("multich-device|Interface/6"));
    EXPECT_TRUE(std::filesystem::exists(marker));
}

TEST(CapturePathFiles, SeenOnceWithoutTheApplicationSupportFolderIsAlwaysTrue)
{
    test::ScopedHome home; // a fresh HOME: only the last folder level is ever created
    // No marker can be written, so the second call cannot know of the first. A failure therefore
    // leads to a repeated report, not to a lost one.
    EXPECT_TRUE(seenOnce("multich-device", "Interface/6"));
    EXPECT_TRUE(seenOnce("multich-device", "Interface/6"));
}

TEST(CapturePathFiles, SeenOnceWithoutHomeIsAlwaysTrue)
{
    test::ScopedEnv noHome("HOME", nullptr);
    // Without HOME there is no place for a marker, with the same outcome: each call counts as the
    // first.
    EXPECT_TRUE(seenOnce("multich-device", "Interface/6"));
    EXPECT_TRUE(seenOnce("multich-device", "Interface/6"));
}

TEST(CapturePathFiles, PairFileRoundTrip)
{
    test::ScopedHome home;
    EXPECT_FALSE(pairProven(kUid, 6));
    // Unlike with seenOnce, no folder is prepared here, so writing the pair file has to work in a
    // fresh home.
    writePairFile(kUid, 6, true);
    EXPECT_TRUE(pairProven(kUid, 6));
    // Taking the proof back keeps the file and writes 0 into it. A missing file and a 0 both read
    // as not proven.
    writePairFile(kUid, 6, false);
    EXPECT_FALSE(pairProven(kUid, 6));
    std::ifstream file(diagPairPath(kUid, 6));
    // Stream buffer iterators keep whitespace, so even a line break after the digit would make the
    // comparison fail.
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "0");
}

} // namespace
} // namespace quavermint
