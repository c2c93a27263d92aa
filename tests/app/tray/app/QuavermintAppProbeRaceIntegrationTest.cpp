// The permission probe and a take started while it runs, in-process: the application object with
// its real service link (on a scripted service of the test's own) and its real recorder.
#include "app/tray/app/QuavermintApp.h"

#include "core/ipc/MessageType.h"
#include "core/ipc/Payloads.h"
#include "support/Eventually.h"
#include "support/FakeControlServer.h"
#include "support/LogLineCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>

namespace quavermint {
namespace {

using namespace std::chrono_literals;
using ipc::MessageType;
using test::FakeControlServer;

// A service that captures from the first StartCapture to the next StopCapture, and says so.
class CapturingService {
public:
    explicit CapturingService(const std::string& path) : server(path)
    {
        server.setScript([this](const FakeControlServer::Request& request) -> std::vector<FakeControlServer::Bytes> {
            if (request.header.type == ipc::toWire(MessageType::StartCapture)) {
                capturing = true;
            } else if (request.header.type == ipc::toWire(MessageType::StopCapture)) {
                capturing = false;
            } else if (request.header.type == ipc::toWire(MessageType::QueryStatus)) {
                ipc::StatusReplyPayload status{};
                status.state = capturing ? 1 : 0;
                status.permissionOk = 1;
                status.sampleRate = 48000;
                status.channels = 2;
                return {FakeControlServer::message(ipc::replyTypeFor(request.header.type), status)};
            }
            return FakeControlServer::standardReply(request);
        });
    }

    std::vector<FakeControlServer::Request> requests() const { return server.requests(); }
    std::size_t count(MessageType type) const
    {
        std::size_t found = 0;
        for (const auto& request : server.requests()) {
            found += request.header.type == ipc::toWire(type) ? 1 : 0;
        }
        return found;
    }

    FakeControlServer server;
    std::atomic<bool> capturing{false};
};

class QuavermintAppProbeRace : public testing::Test {
protected:
    QuavermintApp::Links links()
    {
        QuavermintApp::Links made;
        made.serviceLink.client.controlSocketPath = socketPath;
        made.serviceLink.client.xpcServiceName = "qm-probe-race-xpc-" + std::to_string(::getpid());
        made.serviceLink.runFolder = dir / "run";
        made.serviceLink.ringName = absentRing;
        made.serviceLink.sourceSelectionFile = dir / "source-selection";
        made.serviceLink.listApps = [] { return std::vector<AudioApp>{}; };
        made.serviceLink.snapshotProcesses = [] { return AudioProcessSnapshot{}; };
        // The take's recorder looks for its ring for a long while: it has not published `recording`
        // when the probe finishes, as a take on a slow machine has not.
        made.recorder.ring = absentRing;
        made.recorder.attachWait = 30s;
        made.recorder.stopWait = 200ms;
        made.recorder.tellUser = [](const std::string&, const std::string&) {};
        return made;
    }

    AppState& state() { return app->appState(); }

    test::ScopedHome home;
    test::TempDir dir{"qm-probe-race"};
    std::string socketPath = (dir / "ctl").string();
    std::string absentRing = "/qm-probe-race-" + std::to_string(::getpid());
    test::ScopedEnv levelRing{"QUAVERMINT_RING_NAME", absentRing.c_str()};
    test::ScopedEnv noBus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"};
    CapturingService service{socketPath};
    juce::ScopedJuceInitialiser_GUI juce;
    test::LogLineCapture log;
    std::unique_ptr<QuavermintApp> app = std::make_unique<QuavermintApp>(links());
};

// A take is started while the probe's capture runs: the probe never stops the capture the take
// asked for, and the take's own StartCapture (its rate) is what the service last heard.
TEST_F(QuavermintAppProbeRace, AProbeNeverStopsTheCaptureOfATakeStartedDuringIt)
{
    {
        const juce::ScopedLock hold(state().lock);
        state().recordingSampleRate = 44100; // tells the take's StartCapture from the probe's 48 kHz
        state().recordingFolder = juce::File(juce::String((dir / "takes").string()));
    }
    app->startWorkers();
    app->runAudioPermissionProbeAsync();
    ASSERT_TRUE(test::eventually([&] {
        const juce::ScopedLock hold(state().lock);
        return state().probeOwnsCapture && state().captureState == 1;
    }, 20s)) << "the probe's capture runs";
    ASSERT_EQ(service.count(MessageType::StartCapture), 1u);

    app->doStartRecording();
    ASSERT_TRUE(test::eventually([&] { return service.count(MessageType::StartCapture) == 2; }, 20s))
        << "the take's StartCapture reached the service";
    ASSERT_TRUE(test::eventually([&] {
        return log.contains("PermissionProbe: result=") || log.contains("abandoning before playing the tone");
    }, 20s)) << "the probe has finished";
    // Two further polls: whatever the probe asked for on its way out has been sent by then.
    const std::size_t polls = service.count(MessageType::QueryStatus);
    ASSERT_TRUE(test::eventually([&] { return service.count(MessageType::QueryStatus) >= polls + 2; }, 20s));

    EXPECT_TRUE(service.capturing.load()) << "the take's capture still runs";
    const auto requests = service.requests();
    std::optional<ipc::StartCaptureRequestPayload> lastStart;
    bool stoppedAfterIt = false;
    for (const auto& request : requests) {
        if (request.header.type == ipc::toWire(MessageType::StartCapture)) {
            lastStart = ipc::readPayload<ipc::StartCaptureRequestPayload>(request.payload.data(), request.payload.size());
            stoppedAfterIt = false;
        } else if (request.header.type == ipc::toWire(MessageType::StopCapture)) {
            stoppedAfterIt = true;
        }
    }
    ASSERT_TRUE(lastStart.has_value());
    EXPECT_EQ(lastStart->sampleRate, 44100u) << "the take's request, not the probe's";
    EXPECT_FALSE(stoppedAfterIt) << "no StopCapture followed the take's StartCapture";
}

// With no take, the probe gives its capture back.
TEST_F(QuavermintAppProbeRace, AProbeAloneStopsItsOwnCapture)
{
    app->startWorkers();
    app->runAudioPermissionProbeAsync();
    ASSERT_TRUE(test::eventually([&] { return log.contains("PermissionProbe: result="); }, 20s));
    EXPECT_TRUE(test::eventually([&] { return service.count(MessageType::StopCapture) == 1; }, 20s));
    EXPECT_TRUE(test::eventually([&] { return !service.capturing.load(); }, 20s));
    const juce::ScopedLock hold(state().lock);
    EXPECT_FALSE(state().probeOwnsCapture);
}

} // namespace
} // namespace quavermint
