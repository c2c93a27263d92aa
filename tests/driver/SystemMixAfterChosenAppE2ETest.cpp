// A system-mix capture right after a capture of one chosen program, on a private PulseAudio and on a
// private PipeWire (with its session manager, as a desktop runs it): two programs play, a client
// records one of them alone and stops, then a program records "Quavermint Input" and the driver
// asks the service for the system mix. Each time, the recording must carry the other program's
// tone; and when the service's monitor stream is killed from outside during a capture, the
// recording must carry the tone again within two seconds.
#include "service/RunningServiceProbe.h"
#include "core/ipc/DriverIPCClient.h"
#include "core/ring/SharedAudioBuffer.h"
#include "core/ring/SharedRingMapping.h"
#include "driver/FileGrowth.h"
#include "driver/LoadedDriver.h"
#include "support/ChildProcess.h"
#include "support/Eventually.h"
#include "support/PrivatePipeWireServer.h"
#include "support/PrivatePulseServer.h"
#include "support/ServiceSandbox.h"
#include "support/TempDir.h"
#include "support/ToneAnalysis.h"
#include "support/TonePlayer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quavermint::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kRate = 48000;
constexpr double kSystemHz = 440.0; // played at 48 kHz; heard only in the system mix
constexpr double kChosenHz = 1000.0; // played at 44.1 kHz; the chosen program
constexpr double kMinAmplitude = 0.2;
constexpr int kRounds = 20;

struct ServerKind {
    const char* name;
    std::function<std::unique_ptr<PrivateSoundServer>()> start;
};

std::unique_ptr<PrivateSoundServer> startPulseAudio() {
    PrivatePulseServer::Options options;
    options.sinks = {{"out", "Quavermint Test Output", 2, kRate, ""}};
    options.defaultSink = "out";
    return std::make_unique<PrivatePulseServer>(options);
}

std::unique_ptr<PrivateSoundServer> startPipeWire() { return std::make_unique<PrivatePipeWireServer>(); }

class SystemMixAfterChosenApp : public testing::TestWithParam<ServerKind> {
protected:
    void SetUp() override {
        server = GetParam().start();
        environment = server->clientEnvironment();
        environment.insert(environment.end(), {
            {"QUAVERMINT_AUDIO_BACKEND", "pulse"},
            {"QUAVERMINT_DRIVER_MARKER", (sandbox.home / "driver-loaded").string()},
            {"QUAVERMINT_DRIVER_LOG", (sandbox.home / "driver.log").string()},
        });
        service = std::make_unique<ChildProcess>(sandbox.programOptions(QUAVERMINT_SERVICE_PATH, environment));
        ASSERT_TRUE(eventually([&] { return serviceAnswersAt(sandbox.socketPath, 200); }))
            << "the service listens on its control socket";
        ipc::DriverIPCClient::Settings settings;
        settings.controlSocketPath = sandbox.socketPath;
        settings.xpcServiceName = sandbox.xpcName;
        client = std::make_unique<ipc::DriverIPCClient>(settings);
        ASSERT_TRUE(client->connect());
    }

    void TearDown() override {
        stopDriverHost();
        if (service && service->running()) {
            service->signal(SIGTERM);
            EXPECT_EQ(service->waitExit().value_or(-1), 0);
        }
    }

    void startDriverHost() {
        ChildProcess::Options options = sandbox.programOptions(builtDriverHostPath(), environment);
        options.args.insert(options.args.end(), {"--driver", builtDriverModulePath(), "--ready"});
        options.pipeStdout = true;
        host = std::make_unique<ChildProcess>(options);
        ASSERT_EQ(host->readLine().value_or("(nothing)"), "ready") << "the host published the source";
    }

    void stopDriverHost() {
        if (host && host->running()) {
            host->signal(SIGTERM);
            EXPECT_EQ(host->waitExit().value_or(-1), 0);
        }
        host.reset();
    }

    std::unique_ptr<ChildProcess> recordQuavermintInput(const std::filesystem::path& file) const {
        ChildProcess::Options recorder = sandbox.programOptions("/usr/bin/parec", server->clientEnvironment());
        recorder.args.insert(recorder.args.end(), {"--device=quavermint_input", "--raw", "--format=float32le",
            "--rate=48000", "--channels=2", "--latency-msec=20", file.string()});
        return std::make_unique<ChildProcess>(recorder);
    }

    // The chosen program alone, until its tone has reached the ring.
    void captureChosenProgram(pid_t chosen) {
        // The driver's stop of the last round's capture reaches the service on its own time.
        ASSERT_TRUE(eventually([&] {
            ipc::StatusReplyPayload status{};
            return client->queryStatus(status) && status.state == 0;
        })) << "the service is idle";
        ipc::StartCaptureReplyPayload reply{};
        ASSERT_TRUE(client->startCapture(kRate, 2, 512, reply, {}, "e2e", true, {static_cast<std::uint32_t>(chosen)}));
        ASSERT_EQ(reply.status, 0u) << std::string(reply.message, strnlen(reply.message, sizeof reply.message));
        SharedRingMapping ring = SharedRingMapping::open(sandbox.ringName);
        ASSERT_TRUE(ring);
        // A quarter of a second of it (stereo float frames), then the client stops.
        ASSERT_TRUE(eventually([&] { return ring->writePos > kRate / 4 * 2 * sizeof(float); }))
            << "the chosen program reaches the ring";
        ipc::StopCaptureReplyPayload stopped{};
        ASSERT_TRUE(client->stopCapture(stopped));
        EXPECT_EQ(stopped.status, 0u);
    }

    // The frame of `file` from which the system mix's tone holds for half a second, once it does.
    std::optional<std::size_t> systemToneIn(const std::filesystem::path& file) const {
        std::optional<std::size_t> onset;
        eventually([&] {
            onset = partResumesAt(readFloats(file), kRate, kSystemHz, 0, kMinAmplitude);
            return onset.has_value();
        }, 15s);
        return onset;
    }

    std::unique_ptr<PrivateSoundServer> server;
    std::vector<std::pair<std::string, std::string>> environment;
    TempDir root{"qm-e2e-mix-after-app"};
    ServiceSandbox sandbox{root.path(), "qm-e2e-mix"};
    std::unique_ptr<ChildProcess> service;
    std::unique_ptr<ChildProcess> host;
    std::unique_ptr<ipc::DriverIPCClient> client;
};

TEST_P(SystemMixAfterChosenApp, EveryRoundTheSystemMixCarriesTheOtherProgram) {
    // Players that last as long as the rounds take.
    TonePlayer system(*server, TonePlayer::Options::sine(kSystemHz, 0.4).corkableStream());
    TonePlayer chosen(*server, TonePlayer::Options::sine(kChosenHz, 0.4).atRate(44100).corkableStream());
    ASSERT_TRUE(eventually([&] {
        const std::string streams = server->pactl({"list", "short", "sink-inputs"});
        return std::count(streams.begin(), streams.end(), '\n') >= 2;
    })) << "both programs play";

    // The driver host publishes "Quavermint Input" once; each round a program records it, which
    // makes the driver ask for the system mix, and stops, which ends that capture.
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        captureChosenProgram(chosen.pid());
        ASSERT_FALSE(HasFatalFailure());
        if (!host) {
            startDriverHost();
            ASSERT_FALSE(HasFatalFailure());
        }
        const std::filesystem::path file = sandbox.home / ("round-" + std::to_string(round) + ".raw");
        auto parec = recordQuavermintInput(file);
        const std::optional<std::size_t> onset = systemToneIn(file);
        parec->signal(SIGINT);
        parec->waitExit();
        ASSERT_TRUE(onset.has_value()) << "the recording stayed silent";
        EXPECT_LE(*onset, 3 * kRate) << "the system mix arrived " << double(*onset) / kRate << " s into the recording";
        std::filesystem::remove(file);
    }
}

// The monitor stream is the server's to end (a user may kill it in a mixer): the capture makes it
// again and the recording carries the tone within two seconds.
TEST_P(SystemMixAfterChosenApp, AMonitorStreamKilledFromOutsideIsMadeAgain) {
    // Played with a short buffer, as a desktop's sink plays in real time: a new monitor stream
    // then hears the sink at once, not after the seconds a null sink renders ahead of a long one.
    TonePlayer system(*server, TonePlayer::Options::sine(kSystemHz, 0.4).withLatency(50));
    startDriverHost();
    ASSERT_FALSE(HasFatalFailure());
    const std::filesystem::path file = sandbox.home / "recorded.raw";
    auto parec = recordQuavermintInput(file);
    ASSERT_TRUE(systemToneIn(file).has_value()) << "the tone arrived before the kill";

    for (int kill = 1; kill <= 2; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        std::optional<std::string> stream;
        std::size_t killedAt = 0;
        ASSERT_TRUE(eventually([&] {
            stream = server->sourceOutputOf(service->pid());
            killedAt = readFloats(file).size() / 2;
            return stream && server->killSourceOutput(*stream);
        })) << "the service records the default sink's monitor, and it gets killed";
        ASSERT_TRUE(waitForFileSize(file, (killedAt + 3 * kRate) * 2 * sizeof(float)));
        const std::optional<std::size_t> resumed =
            toneResumesAt(readFloats(file), kRate, kSystemHz, killedAt, kMinAmplitude);
        ASSERT_TRUE(resumed.has_value()) << "the tone never came back";
        EXPECT_LE(*resumed - killedAt, 2 * kRate) << "back " << double(*resumed - killedAt) / kRate << " s after the kill";
    }
    parec->signal(SIGINT);
    parec->waitExit();
}

INSTANTIATE_TEST_SUITE_P(Servers, SystemMixAfterChosenApp,
                         testing::Values(ServerKind{"PulseAudio", startPulseAudio}, ServerKind{"PipeWire", startPipeWire}),
                         [](const testing::TestParamInfo<ServerKind>& info) { return std::string(info.param.name); });

} // namespace
} // namespace quavermint::test
