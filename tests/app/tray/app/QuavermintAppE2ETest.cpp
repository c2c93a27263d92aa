// The Quavermint program end to end: under its own X server with a window manager, beside the real
// capture service on a private PulseAudio server where paplay plays a tone, "--record-test" records
// one take into the given folder and the program quits cleanly.
#include "QuavermintProgramFixture.h"
#include "support/FileMode.h"
#include "support/PlayingTone.h"

#include <gtest/gtest.h>

namespace quavermint::test {
namespace {

class QuavermintAppE2E : public QuavermintProgramFixture {};

TEST_F(QuavermintAppE2E, RecordTestRecordsTheTonePlayingIntoOneTakeAndQuitsCleanly)
{
    PlayingTone tone(pulse, kToneHz);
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

// The service agent's output goes to the run folder, never to a fixed name in /tmp that another
// user could have made first; what the application keeps is the user's only.
TEST_F(QuavermintAppE2E, TheServiceAgentWritesIntoTheRunFolderAndTheSettingsAreTheUsersOnly)
{
    startService();
    EXPECT_EQ(runRecordTest(1), 0);
    const std::string agent = readText(sandbox.home / "Library" / "LaunchAgents" / "com.quavermint.daemon.plist");
    EXPECT_NE(agent.find("<string>" + (sandbox.runDir / "Logs" / "daemon_stdout.log").string() + "</string>"),
              std::string::npos)
        << agent;
    EXPECT_NE(agent.find("<string>" + (sandbox.runDir / "Logs" / "daemon_stderr.log").string() + "</string>"),
              std::string::npos);
    EXPECT_EQ(modeOf(appSupport()), 0700u);
    for (const char* file : {"Quavermint.settings", ".tray.lock", "Logs/quavermint-tray.log"}) {
        EXPECT_EQ(modeOf(appSupport() / file), 0600u) << file;
    }
}

TEST_F(QuavermintAppE2E, TakesAt441kHzIn16And24Bits)
{
    PlayingTone tone(pulse, kToneHz);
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

// No take can be recorded without the service: the record test fails and says why, and the
// program still quits cleanly.
TEST_F(QuavermintAppE2E, WithoutTheServiceTheRecordTestFailsAndTheProgramStillQuitsCleanly)
{
    EXPECT_EQ(runRecordTest(1), 1);
    const auto log = trayLog();
    EXPECT_NE(log.find("Quavermint --record-test: no take was recorded: the capture service's shared memory could "
                       "not be opened"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("--record-test: quitting"), std::string::npos);
    EXPECT_NE(log.find("Quavermint tray app exited cleanly"), std::string::npos);
    EXPECT_TRUE(takeFiles().empty());
}

TEST_F(QuavermintAppE2E, OnDemandModeEndsTheServiceAtQuitAfterTheTake)
{
    PlayingTone tone(pulse, kToneHz);
    startService();
    writeSettings({{"daemonMode", "on-demand"}});
    EXPECT_EQ(runRecordTest(2), 0);
    expectOneTake(48000, 32, true);
    EXPECT_TRUE(service->waitExit(10s).has_value()) << "the service ended with the application";
    EXPECT_NE(trayLog().find("on-demand mode: signalling daemon to shut down"), std::string::npos);
}

// Nothing but the application starts the service in on-demand mode: no connection to the sandbox
// endpoint starts it here, as one would on macOS.
TEST_F(QuavermintAppE2E, OnDemandModeStartsTheServiceThroughItsAgentAndRecordsWithIt)
{
    PlayingTone tone(pulse, kToneHz);
    writeSettings({{"daemonMode", "on-demand"}});
    const std::filesystem::path launchd = root.path() / "launchd";
    auto options = sandbox.programOptions(QM_APP_BINARY, environment());
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"QUAVERMINT_LAUNCHCTL", QM_LAUNCHCTL_BINARY},
             {"QUAVERMINT_DAEMON_PROGRAM", QM_DAEMON_BINARY},
             {"QUAVERMINT_LAUNCHD_DIR", launchd.string()}}) {
        ServiceSandbox::setEnv(options, name, value);
    }
    options.unsetEnv.insert(options.unsetEnv.end(), {"XDG_STATE_HOME", "XDG_CONFIG_HOME"});
    options.args.push_back("--record-test=2," + (takes / "x.wav").string());
    ASSERT_FALSE(serviceAnswersAt(sandbox.socketPath, 200)) << "no service runs before the application";

    ChildProcess app(options);
    EXPECT_EQ(app.waitExit(90s).value_or(-1), 0);

    expectOneTake(48000, 32, true);
    expectRunLogged();
    EXPECT_NE(trayLog().find("IPCWorker: on-demand mode: the service is not running (the application started); "
                             "starting it"),
              std::string::npos);
    // The service the agent ran was ended with the application.
    std::ifstream lock(launchd / "launchd.lock");
    pid_t supervisor = 0;
    lock >> supervisor;
    ASSERT_GT(supervisor, 0) << "the supervisor ran the service";
    EXPECT_TRUE(eventually([&] { return !serviceAnswersAt(sandbox.socketPath, 200); }, 20s));
    ::kill(supervisor, SIGTERM);
    EXPECT_TRUE(eventually([&] {
        // Ended, or a zombie waiting for whoever adopted it.
        std::ifstream stat("/proc/" + std::to_string(supervisor) + "/stat");
        std::string text;
        std::getline(stat, text);
        const std::size_t end = text.rfind(')');
        return end == std::string::npos || end + 2 >= text.size() || text[end + 2] == 'Z';
    }, 20s));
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

// The take's tone from its onset: every 50 ms window up to `endSeconds` before the take's end.
void expectToneUpToTheEnd(const Take& take, double endSeconds)
{
    ASSERT_EQ(take.channels, 2);
    const std::size_t onset = toneOnsetFrame(take.samples, 2, take.rate, kToneHz, 0.05);
    const std::size_t frames = take.samples.size() / 2;
    const auto margin = static_cast<std::size_t>(endSeconds * take.rate);
    ASSERT_LT(onset + take.rate / 2 + margin, frames) << "the tone fills the take";
    EXPECT_TRUE(toneThroughout(take.samples, take.rate, kToneHz, onset, frames - onset - margin, 0.1))
        << "the tone from " << double(onset) / take.rate << " s to the end of " << take.seconds() << " s";
}

// The service is killed in the middle of a take and a fresh one started a second later: the take
// ends by itself, a valid WAV file holding the tone up to the kill; the user is told, and the
// worker finds the new service.
TEST_F(QuavermintAppE2E, AKilledServiceEndsTheTakeWholeAndTheWorkerFindsTheNewService)
{
    PlayingTone tone(pulse, kToneHz);
    startService();
    auto app = startRecordTest(12);
    waitForToneInTake();
    service->signal(SIGKILL);
    service->waitExit();
    const std::size_t logAtKill = trayLog().size();
    const double killedAtSeconds = double(std::filesystem::file_size(takeFiles()[0]) - 44) / (48000 * 8);
    std::this_thread::sleep_for(1s); // the case itself: a second without a service, as a crash leaves it
    startService();
    ASSERT_TRUE(eventually([&] { return trayLog().find("the capture service is gone") != std::string::npos; }, 30s))
        << trayLog();
    // The worker may find the new service before or after the take notices the old one is gone.
    ASSERT_TRUE(eventually([&] {
        return trayLog().find("IPCWorker: connected to daemon", logAtKill) != std::string::npos;
    }, 30s)) << "the worker greets the new service";
    EXPECT_EQ(app->waitExit(90s).value_or(-1), 0);
    // The ended take went through the application's stop steps by itself, before the timed Stop.
    const auto log = trayLog();
    const auto endedAt = log.find("Tray: the take ended by itself - running the stop steps");
    ASSERT_NE(endedAt, std::string::npos) << log;
    EXPECT_LT(endedAt, log.find("--record-test: doStopRecording"));

    const auto files = takeFiles();
    ASSERT_EQ(files.size(), 1u);
    const Take take = readTake(files[0]);
    EXPECT_TRUE(take.sizesPatched) << "a valid header";
    EXPECT_EQ(take.rate, 48000u);
    // Everything written before the kill is there, and nothing after it.
    EXPECT_GE(take.seconds(), killedAtSeconds - 0.01);
    EXPECT_LT(take.seconds(), killedAtSeconds + 0.5);
    expectToneUpToTheEnd(take, 0.0);
    EXPECT_NE(trayLog().find("Quavermint tray app exited cleanly"), std::string::npos);
}

// A service paused for five seconds (SIGSTOP, then SIGCONT) keeps its ring: the take goes on on it,
// holding the tone before and after the pause, and the take's reader slot is given back.
TEST_F(QuavermintAppE2E, APausedServiceKeepsTheTakeOnTheSameRing)
{
    PlayingTone tone(pulse, kToneHz);
    startService();
    SharedRingMapping ring = SharedRingMapping::open(sandbox.ringName);
    ASSERT_TRUE(ring);
    const auto ringBefore = SharedRingMapping::identityOf(sandbox.ringName);
    const std::uint32_t slotsBefore = loadSlotMask(*ring);

    auto app = startRecordTest(12);
    waitForToneInTake();
    service->signal(SIGSTOP);
    std::this_thread::sleep_for(5s); // the case itself: five seconds of a paused service
    service->signal(SIGCONT);
    EXPECT_EQ(app->waitExit(90s).value_or(-1), 0);

    const auto log = trayLog();
    EXPECT_NE(log.find("the take waits on its ring"), std::string::npos);
    EXPECT_EQ(log.find("the capture service is gone"), std::string::npos);
    const auto files = takeFiles();
    ASSERT_EQ(files.size(), 1u);
    const Take take = readTake(files[0]);
    EXPECT_TRUE(take.sizesPatched);
    const std::size_t frames = take.samples.size() / 2;
    ASSERT_GT(frames, 4u * 48000) << "the take went on after the pause";
    const auto lastSecond = lastFrames(take.samples, 2, 48000);
    EXPECT_TRUE(toneThroughout(lastSecond, 48000, kToneHz, 0, 48000, 0.1)) << "the tone after the pause";
    EXPECT_EQ(SharedRingMapping::identityOf(sandbox.ringName), ringBefore) << "the same ring";
    EXPECT_EQ(loadSlotMask(*ring), slotsBefore) << "no reader slot leaked";
}

} // namespace
} // namespace quavermint::test
