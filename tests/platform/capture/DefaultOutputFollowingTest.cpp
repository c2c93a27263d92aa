/*
 * Checks what a running capture does when the default output, or a property of it, changes
 * underneath it. A test changes the simulated device, delivers the notification with
 * drainNotifications(), and then runs the queued work with runRebuilds(); without both steps
 * nothing would be seen to happen. The aggregate id tells whether the tap was kept or made again.
 * A rebuild either carries on, re-rating the sink where needed, or ends the capture with one
 * reported error code.
 */
#include "platform/capture/SystemAudioSourceCoreTaps.h"

#include "support/FunnelEventRecorder.h"
#include "support/LogLineCapture.h"

#include "SystemAudioRig.h"

#include <gtest/gtest.h>

namespace quavermint {
namespace {

using namespace std::chrono_literals;
using test::SystemAudioRig;

// A stereo output replaced by another at the same rate needs no new tap. The rebuild queue is run
// all the same, so that a rebuild queued by mistake would change the aggregate id and be caught.
TEST(DefaultOutputFollowing, StereoToStereoAtTheSameRateDoesNothing)
{
    test::LogLineCapture log;
    SystemAudioRig rig;
    rig.addOutput("Speakers", "sim.speakers", 2, true);
    const hal::ObjectId headphones = rig.addOutput("Headphones", "sim.headphones", 2);
    rig.addPlayer(501, "com.spotify.client", 0.25f);
    SystemAudioSourceCoreTaps& source = rig.makeSource();
    source.config();
    rig.start();
    const hal::ObjectId aggregate = source.currentAggregateDevice();
    rig.world->setDefaultOutput(headphones);
    rig.world->drainNotifications();
    rig.runRebuilds();
    EXPECT_EQ(source.currentAggregateDevice(), aggregate);
    EXPECT_EQ(log.count("MultiCh"), 0);
}

TEST(DefaultOutputFollowing, ANotificationWithNothingChangedKeepsTheTap)
{
    test::LogLineCapture log;
    SystemAudioRig rig;
    const hal::ObjectId interface = rig.addOutput("Interface", "sim.interface", 8, true);
    const hal::ObjectId speakers = rig.addOutput("Speakers", "sim.speakers", 2);
    rig.addPlayer(501, "com.spotify.client", 0.25f);
    SystemAudioSourceCoreTaps& source = rig.makeSource();
    source.config();
    rig.start();
    const hal::ObjectId aggregate = source.currentAggregateDevice();
    // Both changes are made before any notification is delivered. When the two notifications
    // arrive, the default is the interface again, so each finds nothing changed and logs the
    // "keeping" line, which gives the count of 2.
    rig.world->setDefaultOutput(speakers);
    rig.world->setDefaultOutput(interface);
    rig.world->drainNotifications();
    rig.runRebuilds();
    EXPECT_EQ(source.currentAggregateDevice(), aggregate);
    EXPECT_EQ(log.count("MultiCh: default-output notification for 'sim.interface' (8 ch) with nothing changed -- "
                        "keeping the running tap"),
              2);
    EXPECT_EQ(log.count("rebuilding tap"), 0);
}

// Channel count and rate change together. The rebuilt tap runs at 44100 Hz, and that rate has to
// reach the sink through its reconfiguration as well as deliveredFormat(); otherwise the stage
// behind would go on reading the samples as 48000 Hz audio.
TEST(DefaultOutputFollowing, EightChannelsAt48kToStereoAt44k1RebuildsAndReratesTheSink)
{
    test::LogLineCapture log;
    SystemAudioRig rig;
    rig.addOutput("Interface", "sim.interface", 8, true, 48000.0);
    const hal::ObjectId headphones = rig.addOutput("Headphones", "sim.headphones", 2, false, 44100.0);
    rig.addPlayer(501, "com.spotify.client", 0.25f);
    SystemAudioSourceCoreTaps& source = rig.makeSource();
    source.setLevelCompensation(true);
    ASSERT_EQ(source.config().sampleRate, 48000u);
    rig.start();
    rig.world->runCycles(2);
    const hal::ObjectId aggregate = source.currentAggregateDevice();

    rig.world->setDefaultOutput(headphones);
    rig.world->drainNotifications();
    rig.runRebuilds();

    EXPECT_NE(source.currentAggregateDevice(), aggregate);
    EXPECT_FALSE(source.onDeviceTap());
    EXPECT_TRUE(log.contains("MultiCh: default output changed (now 2 ch, rate changed) — rebuilding tap"));
    EXPECT_TRUE(log.contains("MultiCh: resampler reconfigured to new input rate 44100 Hz"));
    EXPECT_TRUE(log.contains("MultiCh: tap rebuilt (deviceTap=false, tapCh=2) [rate switched]"));
    ASSERT_TRUE(rig.sink->reconfiguredWith().has_value());
    EXPECT_EQ(rig.sink->reconfiguredWith()->audio, AudioDescription::float32(44100, 2));
    EXPECT_EQ(source.deliveredFormat().sampleRate, 44100u);

    rig.sink->clear();
    rig.world->runCycles(3);
    const std::vector<float> after = rig.received();
    // Without this check the loop below would pass on an empty capture. A gain left over from the
    // eight-channel path would move the samples away from 0.25.
    ASSERT_FALSE(after.empty());
    for (const float sample : after) {
        ASSERT_NEAR(sample, 0.25f, 1e-6f) << "the player moved with the default output";
    }
    EXPECT_TRUE(rig.reportedErrors().empty());
}

TEST(DefaultOutputFollowing, ARateChangeThePipelineCannotTakeEndsTheCaptureWith512)
{
    test::LogLineCapture log;
    SystemAudioRig rig;
    rig.addOutput("Interface", "sim.interface", 8, true, 48000.0);
    const hal::ObjectId headphones = rig.addOutput("Headphones", "sim.headphones", 2, false, 44100.0);
    rig.addPlayer(501, "com.spotify.client", 0.25f);
    // The sink turns down any new format from here on, so the rebuild cannot pass on 44100 Hz. The
    // capture has to end with an error and push no packet afterwards, rather than deliver audio at
    // a rate the pipeline does not expect.
    rig.sink->setAcceptFormats(false);
    SystemAudioSourceCoreTaps& source = rig.makeSource();
    source.config();
    rig.start();
    rig.world->setDefaultOutput(headphones);
    rig.world->drainNotifications();
    rig.runRebuilds();
    EXPECT_EQ(rig.reportedErrors(), std::vector<int>{MediaFilterError::kDeviceReconfigured});
    EXPECT_TRUE(log.contains("MultiCh: mid-capture rate change (48000->44100 Hz) but pipeline can't re-rate in place"));
    rig.sink->clear();
    rig.world->runCycles(3);
    EXPECT_TRUE(rig.sink->packets().empty());
}

TEST(DefaultOutputFollowing, AChosenAppThatCannotBeTappedAfterTheSwitchEndsTheCaptureWith513)
{
    test::LogLineCapture log;
    SystemAudioRig rig;
    rig.addOutput("Speakers", "sim.speakers", 2, true);
    const hal::ObjectId interface = rig.addOutput("Interface", "sim.interface", 6);
    const hal::ObjectId player = rig.addPlayer(501, "com.spotify.client", 0.25f);
    SystemAudioSourceCoreTaps& source = rig.makeSource();
    source.setChosenApps({501}, {1.0f});
    source.config();
    rig.start();
    // The process goes away before the output changes, so the rebuild finds no application to tap.
    // It waits one second and tries again, twice, and then gives up with kApplicationGone.
    rig.world->removeProcess(player);
    rig.world->setDefaultOutput(interface);
    rig.world->drainNotifications();
    // Earlier sleeps are subtracted, so the 2 s and the list {1s, 1s} describe the rebuild alone.
    // The waits go through the rig's clock, which records them.
    const auto sleptBefore = rig.clock.slept();
    const std::size_t sleepsBefore = rig.clock.sleeps().size();
    rig.runRebuilds();
    EXPECT_EQ(rig.clock.slept() - sleptBefore, 2s);
    const auto sleeps = rig.clock.sleeps();
    EXPECT_EQ(std::vector(sleeps.begin() + static_cast<std::ptrdiff_t>(sleepsBefore), sleeps.end()),
              (std::vector<ICaptureClock::Clock::duration>{1s, 1s}));
    EXPECT_EQ(log.count("ChosenApps: app not tappable yet after the device change"), 2);
    EXPECT_TRUE(log.contains("MultiCh: rebuild failed (296) in chosen-apps mode"));
    EXPECT_EQ(rig.reportedErrors(), std::vector<int>{MediaFilterError::kApplicationGone});
}

TEST(DefaultOutputFollowing, ARebuildThatCannotStartIoEndsTheCapture)
{
    test::LogLineCapture log;
    SystemAudioRig rig;
    rig.addOutput("Interface", "sim.interface", 8, true);
    const hal::ObjectId headphones = rig.addOutput("Headphones", "sim.headphones", 2);
    rig.addPlayer(501, "com.spotify.client", 0.25f);
    SystemAudioSourceCoreTaps& source = rig.makeSource();
    source.config();
    rig.start();
    rig.world->setDefaultOutput(headphones);
    rig.world->drainNotifications();
    // Armed after rig.start(), because the first start of the device has to succeed. The single
    // failure then hits the start inside the rebuild, and the capture ends with the same code as a
    // refused rate change.
    rig.world->failCall(hal::sim::SimCall::startDevice, hal::Status::unspecified, {}, 1);
    rig.runRebuilds();
    EXPECT_TRUE(log.contains("MultiCh: rebuild failed to start IO"));
    EXPECT_EQ(rig.reportedErrors(), std::vector<int>{MediaFilterError::kDeviceReconfigured});
}

// A changed preferred pair is logged and sent as one event, but the tap stays. Reports have a run
// call of their own, and runRebuilds() follows only to show that no rebuild was queued.
TEST(DefaultOutputFollowing, APreferredPairChangeIsOnlyReported)
{
    test::LogLineCapture log;
    SystemAudioRig rig;
    test::FunnelEventRecorder funnel;
    const hal::ObjectId interface = rig.addOutput("Interface", "sim.interface", 8, true);
    rig.addPlayer(501, "com.spotify.client", 0.25f);
    SystemAudioSourceCoreTaps& source = rig.makeSource();
    source.config();
    rig.start();
    const hal::ObjectId aggregate = source.currentAggregateDevice();
    rig.world->setPreferredStereo(interface, {3, 4});
    rig.world->drainNotifications();
    rig.runReports();
    rig.runRebuilds();
    EXPECT_TRUE(log.contains("MultiCh: output device property 'preferred_stereo' changed mid-take -- monitoring only, "
                             "no action taken"));
    const auto events = funnel.named("funnel.capture.device_config_changed");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].tag("property"), "preferred_stereo");
    EXPECT_EQ(events[0].tag("device"), "Interface");
    EXPECT_EQ(events[0].tag("channels"), "8");
    EXPECT_EQ(events[0].tag("mid_take"), "1");
    EXPECT_EQ(source.currentAggregateDevice(), aggregate);
}

// stop() has to take the listeners away itself. The output change afterwards would normally lead
// to a rebuild, from eight channels to two, so an empty queue shows that the notification no
// longer reaches the source.
TEST(DefaultOutputFollowing, StopRemovesTheListenersAndLaterNotificationsDoNothing)
{
    SystemAudioRig rig;
    rig.addOutput("Interface", "sim.interface", 8, true);
    const hal::ObjectId headphones = rig.addOutput("Headphones", "sim.headphones", 2);
    rig.addPlayer(501, "com.spotify.client", 0.25f);
    SystemAudioSourceCoreTaps& source = rig.makeSource();
    source.config();
    rig.start();
    source.stop();
    EXPECT_EQ(rig.world->liveListeners(), 0u);
    rig.world->setDefaultOutput(headphones);
    rig.world->drainNotifications();
    EXPECT_EQ(rig.rebuildQueue->pendingCount(), 0u);
}

} // namespace
} // namespace quavermint
