// The Quavermint program end to end: under its own X server with a window manager, beside the real
// capture service on a private PulseAudio server where paplay plays a tone, "--record-test" records
// one take into the given folder and the program quits cleanly.
#include "QuavermintProgramFixture.h"

#include <gtest/gtest.h>

namespace quavermint::test {
namespace {

class QuavermintAppE2E : public QuavermintProgramFixture {};

TEST_F(QuavermintAppE2E, RecordTestRecordsTheTonePlayingIntoOneTakeAndQuitsCleanly)
{
    TonePlayer player(pulse, TonePlayer::Options::sine(kToneHz, 0.5));
    startService();
    EXPECT_EQ(runRecordTest(2), 0);
    expectOneTake(48000, 32, true);
    expectRunLogged();
    const auto spool = funnelSpool();
    for (const char* event : {"funnel.first_launch", "funnel.capture.attempted", "funnel.capture.started"}) {
        EXPECT_NE(spool.find(event), std::string::npos) << event;
    }
    EXPECT_TRUE(service->running()) << "always-on mode leaves the service running";
}

TEST_F(QuavermintAppE2E, TakesAt441kHzIn16And24Bits)
{
    TonePlayer player(pulse, TonePlayer::Options::sine(kToneHz, 0.5));
    startService();
    // A later start (the welcome done): what is checked here is the take's format.
    writeSettings({{"recordingSampleRate", "44100"}, {"recordingBitDepth", "16"}, {"audioPermissionGranted", "1"}});
    EXPECT_EQ(runRecordTest(2), 0);
    expectOneTake(44100, 16, true);

    for (const auto& file : takeFiles()) {
        std::filesystem::remove(file);
    }
    writeSettings({{"recordingSampleRate", "48000"}, {"recordingBitDepth", "24"}, {"audioPermissionGranted", "1"}});
    EXPECT_EQ(runRecordTest(2), 0);
    expectOneTake(48000, 24, true);
}

TEST_F(QuavermintAppE2E, ASilentSourceGivesASilentTake)
{
    startService();
    EXPECT_EQ(runRecordTest(2), 0);
    expectOneTake(48000, 32, false);
}

TEST_F(QuavermintAppE2E, WithoutTheServiceTheProgramStillQuitsCleanly)
{
    EXPECT_EQ(runRecordTest(1), 0);
    const auto log = trayLog();
    EXPECT_NE(log.find("--record-test: quitting"), std::string::npos);
    EXPECT_NE(log.find("Quavermint tray app exited cleanly"), std::string::npos);
}

TEST_F(QuavermintAppE2E, OnDemandModeEndsTheServiceAtQuitAfterTheTake)
{
    TonePlayer player(pulse, TonePlayer::Options::sine(kToneHz, 0.5));
    startService();
    writeSettings({{"daemonMode", "on-demand"}});
    EXPECT_EQ(runRecordTest(2), 0);
    expectOneTake(48000, 32, true);
    EXPECT_TRUE(service->waitExit(10s).has_value()) << "the service ended with the application";
    EXPECT_NE(trayLog().find("on-demand mode: signalling daemon to shut down"), std::string::npos);
}

TEST_F(QuavermintAppE2E, ASecondLaunchHandsOverAndQuits)
{
    auto options = sandbox.programOptions(QM_APP_BINARY, environment());
    ChildProcess first(options);
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(appSupport() / ".tray.sock"); }, 30s));
    ChildProcess second(options);
    EXPECT_EQ(second.waitExit(30s).value_or(-1), 0);
    ASSERT_TRUE(eventually([&] {
        return trayLog().find("Second Quavermint launch — surfacing the existing window") != std::string::npos;
    }, 20s));
    const auto log = trayLog();
    const std::string other = "Another Quavermint instance already running — exiting this one";
    const auto at = log.find(other);
    EXPECT_NE(at, std::string::npos);
    EXPECT_EQ(log.find(other, at + 1), std::string::npos) << "one line";
    first.signal(SIGTERM);
    EXPECT_EQ(first.waitExit(30s).value_or(-1), 0);
}

} // namespace
} // namespace quavermint::test
