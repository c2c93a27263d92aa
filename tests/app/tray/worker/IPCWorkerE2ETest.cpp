// The IPC worker's thread against the real capture service on the simulated sound server: it
// connects, says hello, and a capture is started and stopped through its requests.
#include "app/tray/worker/IPCWorker.h"

#include "app/daemon/SimCaptureService.h"
#include "app/tray/agents/FakeLaunchctl.h"
#include "app/tray/state/StartAcknowledgement.h"
#include "support/LogLineCapture.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace quavermint {
namespace {

using namespace std::chrono_literals;

// The worker needs an updater to notify, but there is no user interface in this test. The handler
// does nothing, and the test reads AppState directly.
class NoUpdates final : public juce::AsyncUpdater {
public:
    void handleAsyncUpdate() override {}
};

TEST(IPCWorkerE2E, ConnectsGreetsAndStartsAndStopsACaptureOfTheRealService) {
    // One output device and one playing process are simulated. The realtime clock lets the service
    // run at its normal pace, so the waits below are for real time.
    test::SimCaptureService service({{"clock", "realtime"},
                                     {"devices", {test::scenario::output("sim.speakers")}},
                                     {"processes", {test::scenario::player(501, "com.spotify.client", 440.0)}}});
    ASSERT_TRUE(service.start());
    test::LogLineCapture log;

    launch_agent::LaunchAgentsSetup agentSetup; // never needed while the service runs
    agentSetup.launchctl = std::make_shared<test::FakeLaunchctl>();
    agentSetup.homeFolder = [&] { return service.home; };
    agentSetup.uid = ::getuid();
    // Pauses return at once, so a path through the agents would not slow the test down.
    agentSetup.sleep = [](std::chrono::milliseconds) {};
    agentSetup.funnelEvent = [](const std::string&, const std::vector<std::pair<std::string, std::string>>&) {};
    launch_agent::LaunchAgents agents(agentSetup);

    IPCWorkerServices services;
    services.client = service.settings();
    services.runFolder = service.sandbox.runDir;
    services.sourceSelectionFile = service.appSupport() / "source-selection";
    // Both process listings are empty: the test captures system audio, which has no chosen
    // applications to resolve.
    services.listApps = [] { return std::vector<AudioApp>{}; };
    services.snapshotProcesses = [] { return AudioProcessSnapshot{}; };
    services.agents = serviceAgentsOf(agents);
    AppState state;
    NoUpdates updates;
    // Declared after the state, the updater and the agents, so the worker is destroyed before
    // them.
    IPCWorker worker(state, updates, services);
    // Both settings are requested before the thread exists, so they are already pending when it
    // makes its first connection.
    worker.requestSetFeedbackProtection(true);
    worker.requestSetLevelCompensation(false);
    worker.startThread();

    // Takes the state's lock for each single check and releases it between tries. Holding it over
    // the whole wait would keep the worker from publishing what is being waited for.
    const auto stateIs = [&](auto check) {
        return test::eventually([&] {
            const juce::ScopedLock hold(state.lock);
            return check();
        }, 30s);
    };
    ASSERT_TRUE(stateIs([&] { return state.connected; }));
    ASSERT_TRUE(test::eventually([&] { return log.count("IPCWorker: ClientHello OK, daemon version=1.3.0") == 1; }));
    ASSERT_TRUE(test::eventually([&] { return log.count("IPCWorker: pushed capture source mode=system") == 1; }));

    // Taken before the request, so that an acknowledgement counts only when it came after this
    // point.
    const std::uint32_t baseline = startAcknowledgementCount(state);
    worker.requestStartCapture(48000, 2, 512, false, {});
    // Waits for the acknowledgement to arrive and leaves its value to the next check, so a wrong
    // rate is reported as a mismatch and not as a timeout.
    ASSERT_TRUE(test::eventually([&] { return startAcknowledgedRate(state, baseline).has_value(); }, 30s));
    EXPECT_EQ(startAcknowledgedRate(state, baseline), 48000u);
    // The acknowledgement comes from the start request, while these fields follow the service's
    // state, so they may take longer to show.
    EXPECT_TRUE(stateIs([&] { return state.captureState == kCaptureStateCapturing && state.sampleRate == 48000; }));

    worker.requestStopCapture();
    EXPECT_TRUE(stateIs([&] { return state.captureState == kCaptureStateIdle; }));
    EXPECT_EQ(log.count("IPCWorker: StopCapture"), 1);
    // The lock is the last local, so it is released before the worker is destroyed and cannot hold
    // up its thread.
    const juce::ScopedLock hold(state.lock);
    EXPECT_TRUE(state.unreachableReason.isEmpty());
}

} // namespace
} // namespace quavermint
