// The whole road of the virtual device on a private PulseAudio server: paplay plays a tone on the
// default sink, the capture service (QuavermintDaemon) captures the system mix into its ring, and
// parec records "Quavermint Input" of QuavermintDriverHost and gets the tone.
#include "service/RunningServiceProbe.h"
#include "driver/FileGrowth.h"
#include "driver/LoadedDriver.h"
#include "driver/PlayedTone.h"
#include "support/ChildProcess.h"
#include "support/Eventually.h"
#include "support/PrivatePulseServer.h"
#include "support/ServiceSandbox.h"
#include "support/TempDir.h"
#include "support/TonePlayer.h"
#include "support/ToneAnalysis.h"

#include "core/ring/SharedAudioBuffer.h"
#include "core/ring/SharedRingMapping.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <optional>

namespace quavermint::test {
namespace {

class SystemMix : public testing::Test {
protected:
    void SetUp() override {
        environment = pulse.clientEnvironment();
        environment.insert(environment.end(), {
            {"QUAVERMINT_AUDIO_BACKEND", "pulse"},
            {"QUAVERMINT_DRIVER_MARKER", (sandbox.home / "driver-loaded").string()},
            {"QUAVERMINT_DRIVER_LOG", (sandbox.home / "driver.log").string()},
        });
        startService();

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

    void startService() {
        service = std::make_unique<ChildProcess>(sandbox.programOptions(QUAVERMINT_SERVICE_PATH, environment));
        ASSERT_TRUE(eventually([&] { return serviceAnswersAt(sandbox.socketPath, 200); }))
            << "the service listens on its control socket";
    }

    std::unique_ptr<ChildProcess> recordQuavermintInput(const std::filesystem::path& file) const {
        ChildProcess::Options recorder = sandbox.programOptions("/usr/bin/parec", pulse.clientEnvironment());
        recorder.args.insert(recorder.args.end(), {"--device=quavermint_input", "--raw", "--format=float32le",
            "--rate=48000", "--channels=2", "--latency-msec=20", file.string()});
        return std::make_unique<ChildProcess>(recorder);
    }

    // Frames recorded so far, once at least `frames` are there.
    std::size_t waitForFrames(const std::filesystem::path& file, std::size_t frames) const {
        std::size_t have = 0;
        EXPECT_TRUE(eventually([&] {
            have = readFloats(file).size() / 2;
            return have >= frames;
        })) << "parec recorded " << have << " of " << frames << " frames";
        return have;
    }

    // Whether the tone arrived in `file` and went on for a second.
    bool toneRecordedForASecond(const std::filesystem::path& file) const {
        return eventually([&] {
            const std::vector<float> recorded = readFloats(file);
            return recorded.size() / 2 >= toneOnsetFrame(recorded, 2, kRate, kToneHz, 0.2) + kRate;
        });
    }

    std::vector<std::pair<std::string, std::string>> environment;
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

// The service is killed (SIGKILL: no clean-up, its ring stays behind) while a program records
// "Quavermint Input", and a new service is started a second later. The recording goes on, silent
// meanwhile, and the tone is back within 3 s of the new service's start, without the recording
// program doing anything.
TEST_F(SystemMix, AfterTheServiceIsKilledAndStartedAgainTheDeviceCarriesTheToneAgain) {
    TonePlayer tone(pulse, TonePlayer::Options::sine(kToneHz, 0.5));
    const std::filesystem::path file = sandbox.home / "recorded.raw";
    auto parec = recordQuavermintInput(file);
    ASSERT_TRUE(toneRecordedForASecond(file)) << "the tone arrived before the kill";

    service->signal(SIGKILL);
    service->waitExit();
    const std::size_t killedAt = waitForFrames(file, 0);
    waitForFrames(file, killedAt + kRate); // a second without a service
    startService();
    const std::size_t restartedAt = waitForFrames(file, 0);
    waitForFrames(file, restartedAt + 4 * kRate);
    parec->signal(SIGINT);
    parec->waitExit();

    const std::vector<float> recorded = readFloats(file);
    const std::optional<std::size_t> resumed = toneResumesAt(recorded, kRate, kToneHz, restartedAt, 0.2);
    ASSERT_TRUE(resumed.has_value()) << "the tone never came back";
    EXPECT_LE(*resumed - restartedAt, 3 * kRate) << "back " << double(*resumed - restartedAt) / kRate
                                                 << " s after the new service started";
}

// A service paused for 5 s (SIGSTOP, then SIGCONT) keeps its ring: the device plays on from the same
// ring without asking again, and no reader slot is left behind.
TEST_F(SystemMix, AServicePausedForFiveSecondsIsPlayedOnFromTheSameRing) {
    TonePlayer tone(pulse, TonePlayer::Options::sine(kToneHz, 0.5));
    const std::filesystem::path file = sandbox.home / "recorded.raw";
    auto parec = recordQuavermintInput(file);
    ASSERT_TRUE(toneRecordedForASecond(file)) << "the tone arrived before the pause";
    SharedRingMapping ring = SharedRingMapping::open(sandbox.ringName);
    ASSERT_TRUE(ring);
    const std::uint32_t slotsBefore = loadSlotMask(*ring);
    const auto ringBefore = SharedRingMapping::identityOf(sandbox.ringName);

    service->signal(SIGSTOP);
    const std::size_t pausedAt = waitForFrames(file, 0);
    waitForFrames(file, pausedAt + 5 * kRate);
    service->signal(SIGCONT);
    const std::size_t continuedAt = waitForFrames(file, 0);
    waitForFrames(file, continuedAt + 4 * kRate);
    parec->signal(SIGINT);
    parec->waitExit();

    const std::vector<float> recorded = readFloats(file);
    const std::optional<std::size_t> resumed = toneResumesAt(recorded, kRate, kToneHz, continuedAt, 0.2);
    ASSERT_TRUE(resumed.has_value()) << "the tone never came back";
    EXPECT_LE(*resumed - continuedAt, 3 * kRate);
    EXPECT_EQ(SharedRingMapping::identityOf(sandbox.ringName), ringBefore) << "the same ring";
    EXPECT_EQ(loadSlotMask(*ring), slotsBefore) << "no reader slot leaked";
}

} // namespace
} // namespace quavermint::test
