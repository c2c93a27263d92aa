/*
 * Runs the capture source on a simulated sound system and checks how its watchdog reacts when a
 * tap stalls, hears nothing, or hears less than a second tap that runs beside it as a probe. A
 * test adds outputs and players to the rig, calls config() and start(), then lets time pass with
 * watchdogSeconds(). A decision is queued first, so tests call runRebuilds() before they look for
 * a new path or aggregate. Results are read from the log lines, the path-switch events with their
 * reasons, and the samples in the sink.
 */
#include "platform/capture/SystemAudioSourceCoreTaps.h"

#include "core/util/CapturePathPreferences.h"
#include "core/util/TapVerdicts.h"
#include "platform/capture/CapturePathFiles.h"
#include "support/FunnelEventRecorder.h"
#include "support/LogLineCapture.h"

#include "SystemAudioRig.h"

#include <gtest/gtest.h>

namespace quavermint {
namespace {

using test::SystemAudioRig;

constexpr const char* kInterfaceUid = "sim.interface";

// Reasons come back in the order the events were recorded, so comparing the whole vector checks
// their order and also that no further switch took place.
std::vector<std::string> reasons(const test::FunnelEventRecorder& funnel)
{
    std::vector<std::string> found;
    for (const auto& event : funnel.named("funnel.capture.path_switch")) {
        found.push_back(event.tag("reason"));
    }
    return found;
}

// From `fromFrame` (stereo frames) on, every sample is `level`.
void expectLevel(const std::vector<float>& samples, float level, std::size_t fromFrame = 0)
{
    // Fails when nothing is left after the skipped frames, so an empty capture cannot pass. The
    // factor 2 turns frames into interleaved samples: 480 frames skip the first 960 values. A
    // failed ASSERT leaves only this helper; the calling test runs on.
    ASSERT_GT(samples.size(), 2 * fromFrame);
    for (std::size_t i = 2 * fromFrame; i < samples.size(); ++i) {
        ASSERT_NEAR(samples[i], level, 1e-5f) << "sample " << i;
    }
}

// The tapped pair is silent while the application is audible on other channels. One watchdog
// second is enough to decide on the fall-back, but the verdict against the device waits until the
// replacement tap has delivered audio, which is why hasRecentDeafVerdict() is checked before and
// after the second interval.
TEST(DeafTapWatchdog, ADeafExactPairFallsBackToTheMixAndRecordsTheVerdict)
{
    test::LogLineCapture log;
    SystemAudioRig rig;
    test::FunnelEventRecorder funnel;
    rig.addOutput("Interface", kInterfaceUid, 6, true);
    // The application plays on channels 3+4; the device advertises 1+2 as its stereo pair.
    rig.addPlayer(501, "com.spotify.client", 0.25f, {}, {2, 3});
    SystemAudioSourceCoreTaps& source = rig.makeSource();
    source.setLevelCompensation(true);
    source.config();
    ASSERT_TRUE(source.onDeviceTap());
    rig.start();
    EXPECT_TRUE(log.contains("Audibility probe running alongside the device-tap path"));

    rig.watchdogSeconds(1);
    EXPECT_TRUE(log.contains("-- falling back to the stereo mix. Device 'Interface'"));
    // The player's 0.25 is 20 * log10(0.25), about -12.0 dBFS. The stereo mix of six channels
    // carries it at a third, 0.0833, and the factor 6 / 2 = 3.0 brings it back before the
    // comparison with the silent pair.
    EXPECT_TRUE(log.contains("Pair vs mix: exact-pair -144.0 dBFS, stereo mix -12.0 dBFS (raw mix x3.0), slack -8.0 "
                             "dB -- pair is down on the mix"));
    rig.runRebuilds();
    EXPECT_FALSE(source.onDeviceTap());
    EXPECT_FLOAT_EQ(source.currentMixdownGain(), 3.0f);
    EXPECT_FALSE(hasRecentDeafVerdict(kInterfaceUid, 6));

    rig.sink->clear();
    rig.watchdogSeconds(1);
    EXPECT_TRUE(hasRecentDeafVerdict(kInterfaceUid, 6));
    EXPECT_TRUE(log.contains("MultiCh: the global tap is delivering audio the device tap was not -- recording a "
                             "verdict against 'sim.interface' (6 ch)"));
    EXPECT_EQ(reasons(funnel), (std::vector<std::string>{"pair_quieter_than_mix", "deaf_tap_confirmed"}));
    EXPECT_FALSE(pairProven(kInterfaceUid, 6));
    // What the capture delivers after the switch: the application, level-correct once the gain has
    // ramped from 1.0 to 3.0 (10 ms, 480 frames).
    expectLevel(rig.received(), 0.25f, 480);

    rig.watchdogSeconds(2);
    EXPECT_EQ(reasons(funnel).size(), 2u) << "one comparison, one switch, one verdict per capture";
}

// The opposite direction: set-up picks the stereo mix, the probe listens to the exact pair, and
// equal levels move the capture to the pair. The pair already counts as proven once the comparison
// is won, before the rebuild runs.
TEST(DeafTapWatchdog, TheMixdownOfASixChannelOutputIsPromotedToTheExactPair)
{
    test::LogLineCapture log;
    SystemAudioRig rig;
    test::FunnelEventRecorder funnel;
    rig.addOutput("Interface", kInterfaceUid, 6, true);
    rig.addPlayer(501, "com.spotify.client", 0.25f);
    SystemAudioSourceCoreTaps& source = rig.makeSource();
    source.config();
    ASSERT_FALSE(source.onDeviceTap());
    ASSERT_TRUE(source.isGainResolved()) << "the gain resolves at set-up: the promotion must still be reachable";
    rig.start();
    EXPECT_TRUE(log.contains("Pair probe running alongside the stereo-mix path"));

    rig.watchdogSeconds(1);
    EXPECT_TRUE(log.contains("Pair vs mix: promoting to the exact-pair tap for this session"));
    EXPECT_TRUE(pairProven(kInterfaceUid, 6));
    EXPECT_EQ(reasons(funnel), std::vector<std::string>{"pair_matches_mix"});
    rig.runRebuilds();
    EXPECT_TRUE(source.onDeviceTap());

    rig.sink->clear();
    rig.world->runCycles(3);
    // No frames are skipped here: the pair has to be at 0.25 from its first sample, without a
    // ramp.
    expectLevel(rig.received(), 0.25f);
}

// The main path starts on the device tap, as in the fall-back test, but here the player is audible
// on that pair. The comparison has to end in the pair's favour, with a single event and no
// fall-back.
TEST(DeafTapWatchdog, AChosenAppOnTheExactPairIsNotTakenForADeafTap)
{
    test::LogLineCapture log;
    SystemAudioRig rig;
    test::FunnelEventRecorder funnel;
    rig.addOutput("Interface", kInterfaceUid, 6, true);
    rig.addPlayer(501, "com.spotify.client", 0.25f);
    SystemAudioSourceCoreTaps& source = rig.makeSource();
    source.setChosenApps({501}, {1.0f});
    source.setLevelCompensation(true);
    source.config();
    ASSERT_TRUE(source.onDeviceTap());
    rig.start();
    rig.watchdogSeconds(2);
    // The chosen-apps mix is the pair's level here: it keeps up with the audibility probe's mix.
    EXPECT_EQ(reasons(funnel), std::vector<std::string>{"pair_matches_mix"});
    EXPECT_EQ(log.count("falling back to the stereo mix"), 0);
    EXPECT_TRUE(pairProven(kInterfaceUid, 6));
    EXPECT_TRUE(source.onDeviceTap());
    rig.sink->clear();
    rig.world->runCycles(2);
    expectLevel(rig.received(), 0.25f);
}

TEST(DeafTapWatchdog, AUserPathStartsNoProbeAndRunsNoComparison)
{
    // Both forced modes use the player on channels 3+4, the layout that makes the automatic choice
    // leave the pair in the first test. If the watchdog ignored the preference, the pair mode
    // would switch here.
    for (const std::uint32_t mode : {kCapturePathPair, kCapturePathMix}) {
        SystemAudioRig rig;
        rig.addOutput("Interface", kInterfaceUid, 6, true);
        rig.addPlayer(501, "com.spotify.client", 0.25f, {}, {2, 3});
        setCapturePathPreference(kInterfaceUid, 6, mode);
        test::LogLineCapture log;
        SystemAudioSourceCoreTaps& source = rig.makeSource();
        source.config();
        rig.start();
        // One live tap means the main path alone; a probe would add a second.
        EXPECT_EQ(rig.world->liveTaps(), 1u) << "mode " << mode << ": no probe";
        rig.watchdogSeconds(2);
        EXPECT_EQ(log.count("Pair vs mix"), 0) << "mode " << mode;
        EXPECT_EQ(log.count("switching"), 0) << "mode " << mode;
    }
}

// Here the IO callback stops altogether, unlike a deaf tap, which is still called back with zeros.
// The limit is five seconds: nothing at 4 s, exactly one line by 4 + 2 = 6 s.
TEST(DeafTapWatchdog, AStalledTapIsRevivedOnceAfterFiveSeconds)
{
    test::LogLineCapture log;
    SystemAudioRig rig;
    test::FunnelEventRecorder funnel;
    rig.addOutput("Speakers", "sim.speakers", 2, true);
    rig.addPlayer(501, "com.spotify.client", 0.25f);
    SystemAudioSourceCoreTaps& source = rig.makeSource();
    source.config();
    rig.start();
    rig.world->runCycles(2);
    const hal::ObjectId stalled = source.currentAggregateDevice();
    rig.world->setDeviceStalled(stalled, true);

    rig.watchdogSeconds(4);
    EXPECT_EQ(log.count("no IO callback"), 0);
    rig.watchdogSeconds(2);
    EXPECT_EQ(log.count("MultiCh: no IO callback for 5s while 1 non-excluded process(es) were playing -- the tap is "
                        "not delivering at all; rebuilding"),
              1);
    EXPECT_EQ(reasons(funnel), std::vector<std::string>{"tap_starved"});
    rig.runRebuilds();
    EXPECT_NE(source.currentAggregateDevice(), stalled);
    rig.sink->clear();
    rig.world->runCycles(2);
    expectLevel(rig.received(), 0.25f);

    // Stalls the replacement too and waits longer than the five-second limit. The one repair is
    // already spent, so neither a log line nor a queued rebuild may follow.
    rig.world->setDeviceStalled(source.currentAggregateDevice(), true);
    rig.watchdogSeconds(8);
    EXPECT_EQ(log.count("no IO callback"), 1) << "a second stall in the same capture is not acted on";
    EXPECT_EQ(rig.rebuildQueue->pendingCount(), 0u);
}

// The tap of the running main path (the first of its aggregate).
hal::ObjectId mainTapOf(SystemAudioRig& rig)
{
    // Needs a configured source, since the list is read from its current aggregate. EXPECT does
    // not stop the helper, so an empty list becomes kNoObject instead of a call to front() on it.
    hal::ObjectList taps;
    EXPECT_EQ(rig.world->getObjectList(rig.source->currentAggregateDevice(),
                                       hal::globalAddress(hal::Selector::aggregateTapList), taps),
              hal::Status::ok);
    return taps.empty() ? hal::kNoObject : taps.front();
}

// Ends before the duration, so counting it finds a repair after any number of seconds; a test that
// checks the exact text appends the rest.
constexpr const char* kDeafLine = "MultiCh: the tap has delivered nothing but silence for";

// A tap that is called back but hands out only zeros while a program plays to it (on a sound
// server: its stream is gone) is made again after a second, and the program is heard again.
TEST(DeafTapWatchdog, ATapThatGoesDeafWhileAProgramPlaysIsMadeAgainAfterASecond)
{
    struct Case {
        const char* why;
        bool chosen;
    };
    for (const Case& c : {Case{"the system mix", false}, Case{"a chosen program", true}}) {
        SCOPED_TRACE(c.why);
        test::LogLineCapture log;
        SystemAudioRig rig;
        rig.addOutput("Speakers", "sim.speakers", 2, true);
        rig.addPlayer(501, "com.spotify.client", 0.25f);
        SystemAudioSourceCoreTaps& source = rig.makeSource();
        if (c.chosen) {
            source.setChosenApps({501}, {1.0f});
        }
        source.config();
        rig.start();
        rig.watchdogSeconds(3);
        EXPECT_EQ(log.count(kDeafLine), 0) << "the program is heard";

        const hal::ObjectId deaf = source.currentAggregateDevice();
        rig.world->setTapDeaf(mainTapOf(rig), true);
        rig.watchdogSeconds(1);
        EXPECT_EQ(log.count(std::string(kDeafLine) + " 1.0s while 1 process(es) were playing to it -- making its taps "
                                                     "and streams again"),
                  1);
        rig.runRebuilds();
        EXPECT_NE(source.currentAggregateDevice(), deaf);
        rig.sink->clear();
        rig.world->runCycles(2);
        expectLevel(rig.received(), 0.25f);
        rig.watchdogSeconds(6);
        EXPECT_EQ(log.count(kDeafLine), 1) << "heard again: nothing more to do";
    }
}

// Zeros are right while nothing plays to the tap; a program that plays digital silence is tried
// again less and less often.
TEST(DeafTapWatchdog, SilenceThatIsPlayedCostsFewerAndFewerRepairs)
{
    test::LogLineCapture log;
    SystemAudioRig rig;
    rig.addOutput("Speakers", "sim.speakers", 2, true);
    const hal::ObjectId app = rig.addPlayer(501, "com.spotify.client", 0.25f);
    rig.world->setProcessSignal(app, hal::sim::Signal::silence());
    // The program exists but does not play, so zeros are the expected content and six seconds of
    // them must not start a repair.
    rig.world->setPlaying(app, false);
    SystemAudioSourceCoreTaps& source = rig.makeSource();
    source.config();
    rig.start();
    rig.watchdogSeconds(6);
    EXPECT_EQ(log.count(kDeafLine), 0) << "nothing plays";

    rig.world->setPlaying(app, true);
    rig.world->drainNotifications();
    rig.watchdogSeconds(15); // repairs after 1 s, then 2, 4 and 8 s more
    // Repairs fall at 1, 1 + 2 = 3, 3 + 4 = 7 and 7 + 8 = 15 seconds, which makes four within the
    // 15 run above.
    EXPECT_EQ(log.count(kDeafLine), 4);
}

TEST(DeafTapWatchdog, AChosenAppSilentForTwentySecondsIsReportedOnce)
{
    test::LogLineCapture log;
    SystemAudioRig rig;
    test::FunnelEventRecorder funnel;
    rig.addOutput("Speakers", "sim.speakers", 2, true);
    const hal::ObjectId app = rig.addPlayer(501, "com.spotify.client", 0.25f);
    rig.world->setProcessSignal(app, hal::sim::Signal::silence());
    SystemAudioSourceCoreTaps& source = rig.makeSource();
    source.setChosenApps({501}, {1.0f});
    source.config();
    rig.start();

    rig.watchdogSeconds(19);
    EXPECT_EQ(log.count("with nothing reaching the tap"), 0);
    rig.watchdogSeconds(1);
    EXPECT_EQ(log.count("ChosenApps: 'com.spotify.client' has played for 20s with nothing reaching the tap (signal "
                        "before: 0s). App device 'Speakers' 2 ch @ 48000 Hz; default output 'Speakers' 2 ch @ 48000 "
                        "Hz; capture @ 48000 Hz on the mixdown path, gain x1.0;"),
              1);
    const auto events = funnel.named("funnel.capture.chosen_app_silent");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].tag("app"), "com.spotify.client");
    EXPECT_EQ(events[0].tag("had_signal"), "0");
    EXPECT_EQ(events[0].tag("objects"), "1");
    EXPECT_EQ(events[0].tag("untapped_playing"), "0");

    // Brings the total to 42 seconds, beyond a second span of 20, so a report repeated per span
    // would raise the count to 2.
    rig.watchdogSeconds(22);
    EXPECT_EQ(log.count("with nothing reaching the tap"), 1);
}

// 15 + 19 = 34 silent seconds pass without a report because no unbroken run reaches 20; one second
// more makes the second run 20 long. The audible second in between is remembered and shows up as
// "signal before: 1s".
TEST(DeafTapWatchdog, ASignalInBetweenRestartsTheSilentCount)
{
    test::LogLineCapture log;
    SystemAudioRig rig;
    rig.addOutput("Speakers", "sim.speakers", 2, true);
    const hal::ObjectId app = rig.addPlayer(501, "com.spotify.client", 0.25f);
    rig.world->setProcessSignal(app, hal::sim::Signal::silence());
    SystemAudioSourceCoreTaps& source = rig.makeSource();
    source.setChosenApps({501}, {1.0f});
    source.config();
    rig.start();

    rig.watchdogSeconds(15);
    rig.world->setProcessSignal(app, hal::sim::Signal::constant(0.25f));
    rig.watchdogSeconds(1);
    rig.world->setProcessSignal(app, hal::sim::Signal::silence());
    rig.watchdogSeconds(19);
    EXPECT_EQ(log.count("with nothing reaching the tap"), 0);
    rig.watchdogSeconds(1);
    EXPECT_EQ(log.count("ChosenApps: 'com.spotify.client' has played for 20s with nothing reaching the tap (signal "
                        "before: 1s)"),
              1);
}

// Silent seconds count only while the application plays, so 25 of them, more than the limit of 20,
// give no report. The notification is drained before start() so that the source begins with the
// application already idle.
TEST(DeafTapWatchdog, AChosenAppThatDoesNotPlayCountsNoSilentSeconds)
{
    test::LogLineCapture log;
    SystemAudioRig rig;
    rig.addOutput("Speakers", "sim.speakers", 2, true);
    const hal::ObjectId app = rig.addPlayer(501, "com.spotify.client", 0.25f);
    SystemAudioSourceCoreTaps& source = rig.makeSource();
    source.setChosenApps({501}, {1.0f});
    source.config();
    rig.world->setPlaying(app, false);
    rig.world->drainNotifications();
    rig.start();
    rig.watchdogSeconds(25);
    EXPECT_EQ(log.count("with nothing reaching the tap"), 0);
}

} // namespace
} // namespace quavermint
