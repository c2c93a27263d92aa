// The whole road of the virtual device on a private PulseAudio server: paplay plays a tone on the
// default sink, the capture service (QuavermintDaemon) captures the system mix into its ring, and
// parec records "Quavermint Input" of QuavermintDriverHost and gets the tone.
//
// Skipped, with the reason, only while the capture service is missing: not built at all, or built
// without its capture engine (it then refuses every capture, saying so).
#include "core/ipc/DriverIPCClient.h"
#include "driver/FileGrowth.h"
#include "driver/LoadedDriver.h"
#include "support/ChildProcess.h"
#include "support/Eventually.h"
#include "support/PrivatePulseServer.h"
#include "support/TempDir.h"
#include "support/TonePlayer.h"
#include "support/ToneAnalysis.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>

namespace quavermint::test {
namespace {

constexpr double kToneHz = 1000.0;
constexpr std::uint32_t kRate = 48000;

std::string servicePath() { return QUAVERMINT_SERVICE_PATH; }

class SystemMix : public testing::Test {
protected:
    void SetUp() override {
        if (servicePath().empty() || !std::filesystem::exists(servicePath())) {
            GTEST_SKIP() << "QuavermintDaemon is not built yet: the whole road needs the capture service";
        }
        static std::atomic<int> counter{0};
        const std::string unique = std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
        environment = pulse.clientEnvironment();
        environment.insert(environment.end(), {
            {"HOME", home.str()},
            {"QUAVERMINT_RUN_DIR", (home / "run").string()},
            {"QUAVERMINT_CTL_SOCKET", (home / "ctl").string()},
            {"QUAVERMINT_XPC_NAME", "qm-e2e-xpc-" + unique},
            {"QUAVERMINT_RING_NAME", "/qm-e2e-ring-" + unique},
            {"QUAVERMINT_AUDIO_BACKEND", "pulse"},
            {"QUAVERMINT_DRIVER_MARKER", (home / "driver-loaded").string()},
            {"QUAVERMINT_DRIVER_LOG", (home / "driver.log").string()},
        });

        ChildProcess::Options daemon;
        daemon.args = {servicePath()};
        daemon.env = environment;
        service = std::make_unique<ChildProcess>(daemon);
        ASSERT_TRUE(waitForPath(home / "ctl")) << "the service listens on its control socket";
        if (const std::string missing = captureMissing(); !missing.empty()) {
            GTEST_SKIP() << missing;
        }

        ChildProcess::Options driverHost;
        driverHost.args = {builtDriverHostPath(), "--driver", builtDriverModulePath(), "--ready"};
        driverHost.env = environment;
        driverHost.pipeStdout = true;
        host = std::make_unique<ChildProcess>(driverHost);
        ASSERT_EQ(host->readLine().value_or("(nothing)"), "ready") << "the host published the source";
    }
    // Asks the service for a capture of the configured source and stops it again. Empty when it
    // captures; the reason when the service says it has no capture engine.
    std::string captureMissing() {
        ipc::DriverIPCClient::Settings settings;
        settings.controlSocketPath = (home / "ctl").string();
        settings.xpcServiceName = "qm-e2e-unused";
        ipc::DriverIPCClient client(settings);
        ipc::StartCaptureReplyPayload reply{};
        // The socket's file appears when it is bound, a moment before the service listens on it.
        if (!eventually([&] { return client.connect(); }) || !client.startCapture(0, 2, 512, reply)) {
            ADD_FAILURE() << "the service does not answer StartCapture";
            return {};
        }
        const std::string message(reply.message, strnlen(reply.message, sizeof reply.message));
        if (reply.status != 0 && message.find("without its capture engine") != std::string::npos) {
            return "QuavermintDaemon is built without its capture engine yet: " + message;
        }
        EXPECT_EQ(reply.status, 0u) << message;
        ipc::StopCaptureReplyPayload stopped{};
        client.stopCapture(stopped);
        return {};
    }

    void TearDown() override {
        for (ChildProcess* child : {host.get(), service.get()}) {
            if (child != nullptr && child->running()) {
                child->signal(SIGTERM);
                EXPECT_EQ(child->waitExit().value_or(-1), 0);
            }
        }
    }

    PrivatePulseServer& pulse = PrivatePulseServer::shared();
    TempDir home{"qm-e2e-home"};
    std::vector<std::pair<std::string, std::string>> environment;
    std::unique_ptr<ChildProcess> service;
    std::unique_ptr<ChildProcess> host;
};

TEST_F(SystemMix, ParecRecordsOnQuavermintInputTheToneThatPaplayPlays) {
    TonePlayer tone(pulse, TonePlayer::Options::sine(kToneHz, 0.5));

    const std::filesystem::path file = home / "recorded.raw";
    ChildProcess::Options recorder;
    recorder.args = {"/usr/bin/parec", "--device=quavermint_input", "--raw", "--format=float32le", "--rate=48000",
        "--channels=2", "--latency-msec=20", file.string()};
    recorder.env = environment;
    ChildProcess parec(recorder);
    // The sound server starts a new recording after a latency of its own: from the tone's first
    // window on, 1.5 s must follow.
    const std::size_t wanted = kRate * 3 / 2;
    const auto onset = [](const std::vector<float>& samples) {
        return toneOnsetFrame(samples, 2, kRate, kToneHz, 0.2) + kRate / 100;
    };
    std::vector<float> recorded;
    ASSERT_TRUE(eventually([&] {
        recorded = readFloats(file);
        return recorded.size() / 2 >= onset(recorded) + wanted;
    })) << "the tone arrived and went on for 1.5 s";
    parec.signal(SIGINT);
    parec.waitExit();

    // In 50 ms windows: the tone, at its frequency, in nearly all of them.
    const std::vector<float> tail(recorded.begin() + static_cast<std::ptrdiff_t>(2 * onset(recorded)),
                                  recorded.begin() + static_cast<std::ptrdiff_t>(2 * (onset(recorded) + wanted)));
    const std::size_t window = kRate / 20;
    int windows = 0;
    int good = 0;
    for (std::size_t at = 0; at + window <= tail.size() / 2; at += window, ++windows) {
        const std::vector<float> part(tail.begin() + 2 * at, tail.begin() + 2 * (at + window));
        const std::vector<float> left = channelOf(part, 2, 0);
        good += toneAmplitude(left, kRate, kToneHz) > 0.2 && std::abs(zeroCrossingFrequency(left, kRate) - kToneHz) < 25.0
            ? 1
            : 0;
    }
    EXPECT_GE(good, windows * 9 / 10) << "the tone in " << good << " of " << windows << " windows";
}

} // namespace
} // namespace quavermint::test
