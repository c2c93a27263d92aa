// The whole road of the virtual device on a private PulseAudio server: paplay plays a tone on the
// default sink, the capture service (QuavermintDaemon) captures the system mix into its ring, and
// parec records "Quavermint Input" of QuavermintDriverHost and gets the tone.
#include "service/RunningServiceProbe.h"
#include "driver/FileGrowth.h"
#include "driver/LoadedDriver.h"
#include "support/ChildProcess.h"
#include "support/Eventually.h"
#include "support/PrivatePulseServer.h"
#include "support/ServiceSandbox.h"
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

class SystemMix : public testing::Test {
protected:
    void SetUp() override {
        std::vector<std::pair<std::string, std::string>> environment = pulse.clientEnvironment();
        environment.insert(environment.end(), {
            {"QUAVERMINT_AUDIO_BACKEND", "pulse"},
            {"QUAVERMINT_DRIVER_MARKER", (sandbox.home / "driver-loaded").string()},
            {"QUAVERMINT_DRIVER_LOG", (sandbox.home / "driver.log").string()},
        });
        service = std::make_unique<ChildProcess>(sandbox.programOptions(QUAVERMINT_SERVICE_PATH, environment));
        ASSERT_TRUE(eventually([&] { return serviceAnswersAt(sandbox.socketPath, 200); }))
            << "the service listens on its control socket";

        ChildProcess::Options driverHost = sandbox.programOptions(builtDriverHostPath(), environment);
        driverHost.args.insert(driverHost.args.end(), {"--driver", builtDriverModulePath(), "--ready"});
        driverHost.pipeStdout = true;
        host = std::make_unique<ChildProcess>(driverHost);
        ASSERT_EQ(host->readLine().value_or("(nothing)"), "ready") << "the host published the source";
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
    TempDir root{"qm-e2e-system-mix"};
    ServiceSandbox sandbox{root.path(), "qm-e2e"};
    std::unique_ptr<ChildProcess> service;
    std::unique_ptr<ChildProcess> host;
};

TEST_F(SystemMix, ParecRecordsOnQuavermintInputTheToneThatPaplayPlays) {
    TonePlayer tone(pulse, TonePlayer::Options::sine(kToneHz, 0.5));

    const std::filesystem::path file = sandbox.home / "recorded.raw";
    ChildProcess::Options recorder = sandbox.programOptions("/usr/bin/parec", pulse.clientEnvironment());
    recorder.args.insert(recorder.args.end(), {"--device=quavermint_input", "--raw", "--format=float32le",
        "--rate=48000", "--channels=2", "--latency-msec=20", file.string()});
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
