/*
 * Runs the tap-based system audio source against a simulated audio world and checks samples, log
 * lines, errors and the device objects left alive. A case fills the rig with outputs and players,
 * takes the source from it, sets chosen apps or exclusions, then calls config() before starting,
 * because start() relies on what config() built. Cycles are run by hand, and the resulting mix
 * lands in the rig's sink. Each player shows up there as a constant level, so the expected sample
 * is plain arithmetic on the levels that should be heard. The rig's clock records the waits
 * between setup attempts, which lets retry timing be checked exactly.
 */
#include "platform/capture/SystemAudioSourceCoreTaps.h"

#include "core/pipeline/QuavermintError.h"
#include "support/CaseName.h"
#include "support/FunnelEventRecorder.h"
#include "support/LogLineCapture.h"

#include "SystemAudioRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace quavermint {
namespace {

using namespace std::chrono_literals;
using test::SystemAudioRig;

// Sums such as 0.1f + 0.02f are not exact in binary. The margin stays far below the quietest
// player used here (0.02), so a missing or extra player still fails.
constexpr float kTolerance = 1e-5f;

// Every sample the sink received is `expected` (within rounding).
void expectAllSamples(const std::vector<float>& samples, float expected)
{
    // Without this an empty capture would pass, as the loop would compare nothing. A failed ASSERT
    // leaves only this helper; the calling test carries on.
    ASSERT_FALSE(samples.empty());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        ASSERT_NEAR(samples[i], expected, kTolerance) << "sample " << i;
    }
}

TEST(SystemAudioSource, StartBeforeConfigThrowsAndLeavesTheSourceStopped)
{
    SystemAudioRig rig;
    rig.addOutput("Speakers", "sim.speakers", 2, true);
    SystemAudioSourceCoreTaps& source = rig.makeSource();
    try {
        source.start();
        // Reached only if start() returns normally. An exception of another type is not caught
        // below and fails the test as well.
        FAIL() << "start without config must throw";
    } catch (const DeviceError& error) {
        EXPECT_STREQ(error.what(), "Audio tap not configured. Call config() first.");
    }
    EXPECT_FALSE(source.isRunning());
    // stop() on a source that never ran has to be harmless, and neither call may have created a
    // tap.
    source.stop();
    EXPECT_EQ(rig.world->liveTaps(), 0u);
}

TEST(SystemAudioSource, ChosenAppWithoutAudioSessionIsMissingAfterTheRetries)
{
    test::LogLineCapture log;
    SystemAudioRig rig;
    rig.addOutput("Speakers", "sim.speakers", 2, true);
    rig.addPlayer(101, "com.spotify.client", 0.1f);
    rig.addPlayer(102, "org.videolan.vlc", 0.2f);
    SystemAudioSourceCoreTaps& source = rig.makeSource();
    // 103 is never added to the rig, so two of the three apps can be tapped however often setup is
    // repeated.
    source.setChosenApps({101, 102, 103}, {1.0f, 1.0f, 1.0f});

    const AudioDescription format = source.config();

    EXPECT_EQ(format, AudioDescription::float32(48000, 2));
    EXPECT_EQ(source.missingPids(), std::vector<std::int32_t>{103});
    EXPECT_EQ(log.count("setupAudioTap() returned RetryAction, retrying (1/3)"), 1);
    EXPECT_EQ(log.count("setupAudioTap() returned RetryAction, retrying (2/3)"), 1);
    // Setup runs three times with two waits between. The third attempt settles for the two apps it
    // has instead of asking for another retry.
    EXPECT_EQ(log.count("retrying (3/3)"), 0);
    EXPECT_EQ(rig.clock.slept(), 2s);
    // The total alone would also accept a single wait of two seconds; the list pins two waits of
    // one second each.
    EXPECT_EQ(rig.clock.sleeps(), (std::vector<ICaptureClock::Clock::duration>{1s, 1s}));
    EXPECT_TRUE(log.contains("ChosenApps: proceeding with 2 of 3 chosen app(s) - 1 could not be tapped"));
    // One tap for each app that was found, both gathered under a single aggregate device.
    EXPECT_EQ(rig.world->liveTaps(), 2u);
    EXPECT_EQ(rig.world->liveAggregateDevices(), 1u);
}

TEST(SystemAudioSource, BrowserHelperProcessesEndUpInOneTap)
{
    test::LogLineCapture log;
    SystemAudioRig rig;
    rig.addOutput("Speakers", "sim.speakers", 2, true);
    rig.processes->add(600, 1, "/opt/browser/chrome"); // the application: no audio session of its own
    rig.addPlayer(601, "com.google.Chrome.helper", 0.1f, {}, {0, 1}, 600);
    // A child of 601, hence a grandchild of the chosen 600: expansion has to follow the process
    // tree down more than one level.
    rig.addPlayer(602, "com.google.Chrome.helper.renderer", 0.02f, {}, {0, 1}, 601);
    rig.addPlayer(700, "com.spotify.client", 0.4f); // not chosen
    SystemAudioSourceCoreTaps& source = rig.makeSource();
    source.setChosenApps({600}, {1.0f});

    source.config();
    EXPECT_TRUE(source.missingPids().empty());
    // Both helpers share the tap of the application they belong to, so one chosen PID costs one
    // tap however many processes play for it.
    EXPECT_EQ(rig.world->liveTaps(), 1u);
    EXPECT_TRUE(log.contains("ChosenApps: PID 600 expands to 2 audio processes"));
    EXPECT_TRUE(log.contains("ChosenApps: PID 600 -> 2 process object(s)"));

    rig.start();
    rig.world->runCycles(4);
    // 0.1 + 0.02 from the two helpers. Were the unchosen player mixed in, the samples would be
    // 0.52.
    expectAllSamples(rig.received(), 0.12f);
}

TEST(SystemAudioSource, NothingTappableGivesTheChosenAppsTextAfterThreeSeconds)
{
    SystemAudioRig rig;
    rig.addOutput("Speakers", "sim.speakers", 2, true);
    rig.addPlayer(700, "com.spotify.client", 0.4f);
    SystemAudioSourceCoreTaps& source = rig.makeSource();
    // Neither PID exists, and the player at 700 is not in the list, so it must not be recorded in
    // their place.
    source.setChosenApps({900, 901}, {});
    try {
        source.config();
        FAIL() << "config must throw";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "None of the selected apps could be recorded. Check that they are running and "
                                   "playing audio, then try again.");
    }
    EXPECT_EQ(rig.clock.slept(), 3s);
    // One wait more than when some apps are found: with nothing at all to record, the last attempt
    // is followed by a wait too, and then by the error.
    EXPECT_EQ(rig.clock.sleeps(), (std::vector<ICaptureClock::Clock::duration>{1s, 1s, 1s}));
    // A config() that throws must leave no half-built tap or aggregate device behind.
    EXPECT_EQ(rig.world->liveTaps(), 0u);
    EXPECT_EQ(rig.world->liveAggregateDevices(), 0u);
}

TEST(SystemAudioSource, AnEmptyChosenListFailsAtOnce)
{
    SystemAudioRig rig;
    rig.addOutput("Speakers", "sim.speakers", 2, true);
    SystemAudioSourceCoreTaps& source = rig.makeSource();
    // An empty list differs from apps that are not found: waiting cannot help, so the general
    // error comes with no retry and no sleep.
    source.setChosenApps({}, {});
    // The inner handler checks the text and rethrows, so that EXPECT_THROW still sees the
    // exception and also fails if config() returns.
    EXPECT_THROW(
        {
            try {
                source.config();
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "Failed to set up audio tap");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_EQ(rig.clock.slept(), 0s);
}

TEST(SystemAudioSource, StartTimeoutIsAnAggregateDeviceTimeoutAndDestructionReleasesEverything)
{
    SystemAudioRig rig;
    rig.addOutput("Speakers", "sim.speakers", 2, true);
    rig.addPlayer(700, "com.spotify.client", 0.4f);
    SystemAudioSourceCoreTaps& source = rig.makeSource();
    source.config();
    // Injected after config(), so the tap and the aggregate device already exist when the start
    // fails.
    rig.world->failCall(hal::sim::SimCall::startDevice, hal::Status::timedOut, {}, 1);
    try {
        source.start();
        FAIL() << "start must throw";
    } catch (const AggregateDeviceTimeoutError& error) {
        EXPECT_STREQ(error.what(), "Failed to start audio device: timed out");
    }
    EXPECT_FALSE(source.isRunning());
    source.stop(); // returns at once
    // The failed start leaves the source not running, so stop() does not tear down what config()
    // built; the tap lives until the source is destroyed.
    EXPECT_EQ(rig.world->liveTaps(), 1u);
    // `source` dangles from here on; the checks below ask only the simulated world.
    rig.source.reset();
    EXPECT_EQ(rig.world->liveTaps(), 0u);
    EXPECT_EQ(rig.world->liveAggregateDevices(), 0u);
    EXPECT_EQ(rig.world->liveIoProcs(), 0u);
    EXPECT_EQ(rig.world->liveListeners(), 0u);
}

TEST(SystemAudioSource, StopTwiceDestroysNothingTwice)
{
    test::LogLineCapture log;
    SystemAudioRig rig;
    rig.addOutput("Speakers", "sim.speakers", 2, true);
    rig.addPlayer(700, "com.spotify.client", 0.4f);
    SystemAudioSourceCoreTaps& source = rig.makeSource();
    source.config();
    rig.start();
    rig.world->runCycles(2);
    source.stop();
    source.stop();
    // After a successful start, stop() itself releases the taps, the aggregate device and the
    // listeners, without waiting for destruction.
    EXPECT_EQ(rig.world->liveTaps(), 0u);
    EXPECT_EQ(rig.world->liveAggregateDevices(), 0u);
    EXPECT_EQ(rig.world->liveListeners(), 0u);
    // The second stop() must not try to stop a device that is already gone, which would log this
    // failure.
    EXPECT_EQ(log.count("Stopping the audio device failed"), 0);
}

TEST(SystemAudioSource, SystemMixLeavesExcludedProcessesOut)
{
    SystemAudioRig rig;
    rig.addOutput("Speakers", "sim.speakers", 2, true);
    rig.addPlayer(500, "com.cockos.reaper", 0.3f);
    rig.addPlayer(501, "com.spotify.client", 0.05f);
    SystemAudioSourceCoreTaps& source = rig.makeSource();
    source.setExcludedPids({500});
    EXPECT_EQ(source.config(), AudioDescription::float32(48000, 2));
    rig.start();
    rig.world->runCycles(3);
    // With no chosen apps the source records the system mix. If the excluded player leaked in, the
    // samples would be 0.35.
    expectAllSamples(rig.received(), 0.05f);
    for (const auto& packet : rig.sink->packets()) {
        EXPECT_EQ(packet.stream, 0);
        EXPECT_GT(packet.timestamp, 0);
    }
}

TEST(SystemAudioSource, RoutingToolDaemonIsLeftOutOfTheSystemMix)
{
    test::LogLineCapture log;
    SystemAudioRig rig;
    rig.addOutput("Speakers", "sim.speakers", 2, true);
    rig.processes->add(800, 1, "/Applications/SoundSource");
    hal::sim::ProcessSpec tool;
    tool.pid = 800;
    tool.bundleId = "com.rogueamoeba.soundsource";
    rig.world->addProcess(tool);
    // The process that carries the sound is 801, not the tool at 800, so the exclusion has to
    // reach the daemon; otherwise 0.35 would arrive instead of 0.05.
    rig.addPlayer(801, "com.rogueamoeba.arkaudiod", 0.3f);
    rig.addPlayer(501, "com.spotify.client", 0.05f);
    SystemAudioSourceCoreTaps& source = rig.makeSource();
    source.config();
    EXPECT_TRUE(log.contains("Capture-conflict process pid=801 excluded from tap"));
    rig.start();
    rig.world->runCycles(2);
    expectAllSamples(rig.received(), 0.05f);
}

struct CeilingCase {
    const char* why;
    std::uint32_t channels;
    bool levelCompensation;
    bool deviceTapInitialiser;
    // Half the channel count, rounded down: 6 gives 3, 5 gives 2, 2 gives 1.
    float ceiling;
};

class GainCeiling : public testing::TestWithParam<CeilingCase> {};

TEST_P(GainCeiling, FollowsTheOutputWidthAndTheSignalArrivesLevelCorrect)
{
    const CeilingCase& c = GetParam();
    SystemAudioRig rig;
    rig.world->setTapCapabilities({c.deviceTapInitialiser, c.deviceTapInitialiser, true});
    rig.addOutput("Interface", "sim.interface", c.channels, true);
    rig.addPlayer(501, "com.spotify.client", 0.3f);
    SystemAudioSourceCoreTaps& source = rig.makeSource();
    source.setLevelCompensation(c.levelCompensation);
    source.config();
    // Two different reasons lead here: in the first three rows level compensation is off, in the
    // last it is on but the initialiser for a device tap is unavailable.
    EXPECT_FALSE(source.onDeviceTap()) << c.why;
    EXPECT_FLOAT_EQ(source.currentGainCeiling(), c.ceiling) << c.why;
    EXPECT_FLOAT_EQ(source.currentMixdownGain(), c.ceiling) << c.why << ": everybody plays on the default output";
    EXPECT_EQ(source.isGainResolved(), c.ceiling > 1.0f) << c.why << ": a stereo mix has no gain to decide";

    rig.start();
    rig.world->runCycles(3);
    // The mixdown folds a pair of an N-channel device into stereo at 2/N; the gain makes up for
    // it where N/2 is whole.
    const float expected = c.channels > 2 ? 0.3f * 2.0f / static_cast<float>(c.channels) * c.ceiling : 0.3f;
    // Six channels: 0.3 x 2/6 x 3 = 0.3, fully restored. Five channels: 0.3 x 2/5 x 2 = 0.24, a
    // little quiet because the gain is rounded down.
    expectAllSamples(rig.received(), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, GainCeiling,
                         testing::Values(CeilingCase{"six channels", 6, false, true, 3.0f},
                                         CeilingCase{"five channels", 5, false, true, 2.0f},
                                         CeilingCase{"stereo", 2, false, true, 1.0f},
                                         CeilingCase{"no device-tap initialiser", 6, true, false, 3.0f}),
                         test::caseName<CeilingCase>);

TEST(SystemAudioSource, ChosenAppsMixWithTheirGains)
{
    SystemAudioRig rig;
    rig.addOutput("Speakers", "sim.speakers", 2, true);
    rig.addPlayer(101, "com.spotify.client", 0.2f);
    rig.addPlayer(102, "org.videolan.vlc", 0.3f);
    rig.addPlayer(103, "com.apple.music", 0.05f);
    SystemAudioSourceCoreTaps& source = rig.makeSource();
    // The 1.5 shows that gains above 1 do not amplify: 0.5 x 0.2 + 0.05 = 0.15, whereas an applied
    // boost would give 0.175.
    source.setChosenApps({101, 102, 103}, {0.5f, 0.0f, 1.5f});
    source.config();
    rig.start();
    rig.world->runCycles(4);
    // 0.5 x 0.2, the second skipped, the third unscaled.
    expectAllSamples(rig.received(), 0.15f);
    for (const auto& packet : rig.sink->packets()) {
        // One whole cycle per packet: 512 frames of two 4-byte float channels, 4096 bytes.
        EXPECT_EQ(packet.bytes.size(), 512u * 8u);
    }
}

struct SoleAppCase {
    const char* why;
    float gain;
    // The player's level times the gain, with the gain capped at 1.
    float expected; // of a player at 0.2
};

class SoleChosenApp : public testing::TestWithParam<SoleAppCase> {};

TEST_P(SoleChosenApp, ArrivesAtItsGainInWholeCycles)
{
    const SoleAppCase& c = GetParam();
    SystemAudioRig rig;
    rig.addOutput("Speakers", "sim.speakers", 2, true);
    rig.addPlayer(101, "com.spotify.client", 0.2f);
    rig.addPlayer(102, "org.videolan.vlc", 0.3f); // not chosen
    SystemAudioSourceCoreTaps& source = rig.makeSource();
    source.setChosenApps({101}, {c.gain});
    source.config();
    rig.start();
    rig.world->runCycles(4);
    // The muted row still needs samples, since an empty capture fails: a muted app yields packets
    // of zeros, not no packets.
    expectAllSamples(rig.received(), c.expected);
    for (const auto& packet : rig.sink->packets()) {
        EXPECT_EQ(packet.bytes.size(), 512u * 8u) << c.why;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SoleChosenApp,
                         testing::Values(SoleAppCase{"unit gain as it plays", 1.0f, 0.2f},
                                         SoleAppCase{"a boost is not applied", 1.5f, 0.2f},
                                         SoleAppCase{"half gain", 0.5f, 0.1f},
                                         SoleAppCase{"muted", 0.0f, 0.0f}),
                         test::caseName<SoleAppCase>);

TEST(SystemAudioSource, ChosenAppOnASixChannelOutputIsLevelCorrect)
{
    SystemAudioRig rig;
    rig.addOutput("Interface", "sim.interface", 6, true);
    rig.addPlayer(101, "com.spotify.client", 0.3f);
    SystemAudioSourceCoreTaps& source = rig.makeSource();
    source.setChosenApps({101}, {1.0f});
    source.config();
    // The fold to stereo leaves 0.3 x 2/6 = 0.1, and the gain of 3 brings it back to 0.3, just as
    // for the system mix.
    EXPECT_FLOAT_EQ(source.currentMixdownGain(), 3.0f);
    EXPECT_TRUE(source.isGainResolved());
    rig.start();
    rig.world->runCycles(3);
    expectAllSamples(rig.received(), 0.3f);
}

TEST(SystemAudioSource, AnExceptionInACycleSilencesTheSourceAndReportsOnce)
{
    test::LogLineCapture log;
    SystemAudioRig rig;
    rig.addOutput("Speakers", "sim.speakers", 2, true);
    rig.addPlayer(501, "com.spotify.client", 0.3f);
    SystemAudioSourceCoreTaps& source = rig.makeSource();
    source.config();
    rig.start();
    rig.sink->setThrowOnPush(true);
    rig.world->runCycles(1);
    // The sink accepts packets again, so if it stays empty over the next three cycles, that is the
    // source's doing and not the sink's.
    rig.sink->setThrowOnPush(false);
    rig.world->runCycles(3);
    EXPECT_TRUE(rig.sink->packets().empty());
    EXPECT_EQ(rig.reportedErrors(), std::vector<int>{MediaFilterError::kSourceFailed});
    EXPECT_EQ(log.count("Exception in audioCaptureCallback: sink refuses the packet"), 1);
}

TEST(SystemAudioSource, DeviceTapOnTheWrongPairIsReportedOnceWithItsPeaks)
{
    test::LogLineCapture log;
    SystemAudioRig rig;
    test::FunnelEventRecorder funnel;
    rig.addOutput("Interface", "sim.interface", 6, true);
    // Plays on channels 2 and 3 only, while the device tap reads 0 and 1.
    rig.addPlayer(501, "com.spotify.client", 0.25f, {}, {2, 3});
    SystemAudioSourceCoreTaps& source = rig.makeSource();
    source.setLevelCompensation(true);
    source.config();
    ASSERT_TRUE(source.onDeviceTap());
    EXPECT_EQ(source.currentTapChannels(), 6);

    rig.start();
    // 90 cycles of 512 frames are 46080, short of the 48000 in a second; the ten cycles further
    // down bring it to 51200 and the report becomes due.
    rig.world->runCycles(90); // just under a second of signal frames
    rig.runReports();
    EXPECT_EQ(log.count("this recording will be a silent file"), 0);
    rig.world->runCycles(10);
    rig.runReports();
    EXPECT_EQ(log.count("MultiCh: reading ch 0+1 (the pair this device advertises) but the audio is on ch 2+3 - "
                        "this recording will be a silent file."),
              1);
    // A peak of 0.25 is 20 x log10(0.25), about -12.0 dBFS; pairs without sound show the floor of
    // -144.0.
    EXPECT_TRUE(log.contains("per-pair peaks (dBFS) 0/1=-144.0 2/3=-12.0 4/5=-144.0 - reading ch 0+1"));
    const auto wrongPair = funnel.named("funnel.capture.multich_wrong_pair");
    ASSERT_EQ(wrongPair.size(), 1u);
    EXPECT_EQ(wrongPair[0].tag("pair_read"), "0+1");
    EXPECT_EQ(wrongPair[0].tag("pair_with_audio"), "2+3");
    EXPECT_EQ(wrongPair[0].tag("channels"), "6");
    EXPECT_EQ(funnel.named("funnel.capture.multich_device").size(), 1u);
    // The wrong pair is only reported: the source keeps reading channels 0 and 1, so the recording
    // stays silent.
    expectAllSamples(rig.received(), 0.0f);
}

} // namespace
} // namespace quavermint
