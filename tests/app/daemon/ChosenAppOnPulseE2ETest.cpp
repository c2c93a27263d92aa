// The service capturing a real program on a real sound server: paplay plays a tone on a private
// PulseAudio running at 44.1 kHz, a client asks for that program alone at 48 kHz, and the ring
// carries the tone at 48 kHz without gaps, while a second tone of another program stays out. (The
// sound server converts the program's 44.1 kHz for its monitor stream, so the service's own
// resampler has nothing to do here.)
#include "service/RunningServiceProbe.h"
#include "core/ring/RingReader.h"
#include "core/ring/RingReaderSlot.h"
#include "core/ring/SharedRingMapping.h"
#include "core/ipc/DriverIPCClient.h"
#include "support/ChildProcess.h"
#include "support/Eventually.h"
#include "support/PrivatePulseServer.h"
#include "support/ServiceSandbox.h"
#include "support/TempDir.h"
#include "support/ToneAnalysis.h"
#include "support/TonePlayer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

namespace quavermint::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kServerRate = 44100;
constexpr std::uint32_t kCaptureRate = 48000;
constexpr double kChosenHz = 1000.0;
constexpr double kOtherHz = 440.0;

PrivatePulseServer::Options serverAt44k() {
    PrivatePulseServer::Options options;
    options.sinks.push_back({"qm_44k", "Output at 44.1 kHz", 2, kServerRate, ""});
    options.defaultSink = "qm_44k";
    return options;
}

class ChosenAppOnPulse : public testing::Test {
protected:
    void SetUp() override {
        auto environment = pulse.clientEnvironment();
        environment.emplace_back("QUAVERMINT_AUDIO_BACKEND", "pulse");
        service = std::make_unique<ChildProcess>(sandbox.programOptions(QM_DAEMON_BINARY, environment));
        ASSERT_TRUE(eventually([&] { return serviceAnswersAt(sandbox.socketPath, 200); }));
        ipc::DriverIPCClient::Settings settings;
        settings.controlSocketPath = sandbox.socketPath;
        settings.xpcServiceName = "qm-pulse-e2e-unused";
        client = std::make_unique<ipc::DriverIPCClient>(settings);
        ASSERT_TRUE(client->connect());
    }

    void TearDown() override {
        if (service && service->running()) {
            service->signal(SIGTERM);
            EXPECT_EQ(service->waitExit().value_or(-1), 0);
        }
    }

    // Reads stereo frames from the ring as they arrive until `enough` says so; fails on any loss.
    template <class Enough>
    std::vector<float> readUntil(SharedAudioBuffer& ring, Enough enough) {
        RingReader reader = claimReaderSlot(ring, ringStampNow());
        EXPECT_TRUE(reader.holdsSlot());
        std::vector<float> samples;
        std::vector<std::byte> chunk(64 * 1024);
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (!enough(samples) && std::chrono::steady_clock::now() < end) {
            const RingRead read = readSharedAudioBuffer(ring, reader, chunk, 2 * sizeof(float));
            EXPECT_EQ(read.lostBytes, 0u) << "the reader kept up; nothing may be skipped";
            const auto* first = reinterpret_cast<const float*>(chunk.data());
            samples.insert(samples.end(), first, first + read.bytes / sizeof(float));
            stampReaderSlot(ring, reader, ringStampNow());
            std::this_thread::sleep_for(10ms);
        }
        releaseReaderSlot(ring, reader);
        return samples;
    }

    PrivatePulseServer pulse{serverAt44k()};
    TempDir root{"qm-pulse-e2e"};
    ServiceSandbox sandbox{root.path(), "qm-pulse-e2e"};
    std::unique_ptr<ChildProcess> service;
    std::unique_ptr<ipc::DriverIPCClient> client;
};

TEST_F(ChosenAppOnPulse, TheRingCarriesTheChosenProgramsToneAtTheRequestedRate) {
    TonePlayer chosen(pulse, TonePlayer::Options::sine(kChosenHz, 0.5));
    TonePlayer other(pulse, TonePlayer::Options::sine(kOtherHz, 0.5));
    ASSERT_TRUE(eventually([&] {
        const std::string streams = pulse.pactl({"list", "short", "sink-inputs"});
        return std::count(streams.begin(), streams.end(), '\n') >= 2;
    })) << "both programs play";

    ipc::StartCaptureReplyPayload reply{};
    ASSERT_TRUE(client->startCapture(kCaptureRate, 2, 512, reply, {}, "e2e", true,
                                     {static_cast<std::uint32_t>(chosen.pid())}));
    ASSERT_EQ(reply.status, 0u) << std::string(reply.message, strnlen(reply.message, sizeof reply.message));
    EXPECT_EQ(reply.actualRate, kCaptureRate);
    EXPECT_EQ(reply.actualChannels, 2u);

    SharedRingMapping ring = SharedRingMapping::open(sandbox.ringName);
    ASSERT_TRUE(ring);
    ASSERT_TRUE(eventually([&] { return ring->writePos > 0; })) << "audio reaches the ring";
    EXPECT_EQ(ring->sampleRate, kCaptureRate);
    EXPECT_EQ(ring->channels, 2u);

    // The server starts the recording after a latency of its own; from the tone's first window on,
    // 1.5 s must follow at 1 kHz, continuous, with nothing of the other program.
    const std::size_t wanted = kCaptureRate * 3 / 2;
    // Past the first window, which may hold the tone's first samples only.
    const auto onset = [](const std::vector<float>& samples) {
        return toneOnsetFrame(samples, 2, kCaptureRate, kChosenHz, 0.25) + kCaptureRate / 100;
    };
    const std::vector<float> recorded =
        readUntil(*ring, [&](const std::vector<float>& samples) { return samples.size() / 2 >= onset(samples) + wanted; });
    const std::size_t start = onset(recorded);
    ASSERT_GE(recorded.size() / 2, start + wanted) << "the tone arrived and went on for 1.5 s";
    const std::vector<float> tone(recorded.begin() + static_cast<std::ptrdiff_t>(2 * start), recorded.end());
    const std::vector<float> left = channelOf(tone, 2, 0);
    EXPECT_NEAR(toneAmplitude(left, kCaptureRate, kChosenHz), 0.5, 0.05);
    EXPECT_NEAR(zeroCrossingFrequency(left, kCaptureRate), kChosenHz, 5.0) << "1 kHz stays 1 kHz at 48 kHz";
    EXPECT_LT(toneAmplitude(left, kCaptureRate, kOtherHz), 0.02) << "the other program is not recorded";
    EXPECT_LT(worstStep(left, kCaptureRate, kChosenHz, 0.5), 1.5) << "no gap or splice";

    ipc::StopCaptureReplyPayload stopped{};
    ASSERT_TRUE(client->stopCapture(stopped));
    EXPECT_EQ(stopped.status, 0u);
}

} // namespace
} // namespace quavermint::test
