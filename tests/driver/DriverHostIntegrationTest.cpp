// QuavermintDriverHost's core with the real driver module, a scripted service and a test ring: a
// program recording the published source starts the device's IO (and so the service's capture), the
// last one stops it, the device's renames reach the source, and the device's rate changes are
// performed. The publisher is a fake here; the real sound server is in the end-to-end test.
#include "driver/FakePublisher.h"
#include "driver/LoadedDriver.h"
#include "driver/TestRing.h"
#include "driver/host/DriverDevice.h"
#include "driver/host/DriverHost.h"
#include "driver/host/IOEngine.h"
#include "driver/ManualPlatform.h"
#include "driver/RecordingHost.h"
#include "support/LogLineCapture.h"
#include "support/FakeControlServer.h"

#include "core/ipc/MessageType.h"
#include "core/ipc/Payloads.h"
#include "core/ipc/TextField.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>

namespace quavermint::test {
namespace {

using ipc::MessageType;
using Bytes = FakeControlServer::Bytes;
using Request = FakeControlServer::Request;

class DriverHostTest : public testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<FakeControlServer>(env.socketPath());
        ring = std::make_unique<TestRing>(env.ringName());
        host = std::make_unique<driverhost::DriverHost>(copyOfBuiltModule(env.folder()), publisher);
        runner = std::thread([this] { result = host->run(stop); });
        ASSERT_TRUE(publisher.waitForDescription("Quavermint Input")) << "published under the device's name";
    }
    void TearDown() override {
        stop.store(true);
        runner.join();
        EXPECT_EQ(result, 0);
        host.reset();
    }

    int requestsOf(MessageType type) const {
        const auto requests = server->requests();
        return static_cast<int>(std::count_if(requests.begin(), requests.end(),
            [&](const Request& r) { return r.header.type == std::uint32_t(type); }));
    }
    // Bounded: only keeps a broken test from hanging.
    bool waitForRequest(MessageType type, int count) {
        for (std::size_t seen = 0; seen < 64; ++seen) {
            if (requestsOf(type) >= count) {
                return true;
            }
            if (!server->waitForRequests(server->requests().size() + 1)) {
                return requestsOf(type) >= count;
            }
        }
        return false;
    }

    DriverTestEnvironment env;
    std::unique_ptr<FakeControlServer> server;
    std::unique_ptr<TestRing> ring;
    FakePublisher publisher;
    std::unique_ptr<driverhost::DriverHost> host;
    std::atomic<bool> stop{false};
    std::thread runner;
    int result = -1;
};

// Frame i of a pattern no stage can produce by chance: left (i+1)/100000, right the negative.
std::vector<float> pattern(std::size_t frames) {
    std::vector<float> samples;
    for (std::size_t i = 0; i < frames; ++i) {
        samples.push_back(float(i + 1) / 100000.0f);
        samples.push_back(-float(i + 1) / 100000.0f);
    }
    return samples;
}

TEST_F(DriverHostTest, ARecordingProgramStartsTheCaptureAndGetsTheRingAudioSampleExact) {
    ring->startCapture(48000, 2);
    publisher.listen(true);
    ASSERT_TRUE(waitForRequest(MessageType::StartCapture, 1));
    ASSERT_FALSE(publisher.waitForSamples(1).empty()) << "IO runs: the device reads from the live edge on";
    const std::vector<float> audio = pattern(4800);
    ring->write(audio);
    ring->write(std::vector<float>(2 * 512, 0.0f)); // more audio behind it, as a capture goes on

    auto contains = [&](const std::vector<float>& published) {
        return std::search(published.begin(), published.end(), audio.begin(), audio.end()) != published.end();
    };
    EXPECT_TRUE(publisher.waitUntil(contains)) << "the 100 ms written reach the source whole and in order";

    publisher.listen(false);
    ASSERT_TRUE(waitForRequest(MessageType::StopCapture, 1));
    EXPECT_EQ(requestsOf(MessageType::StartCapture), 1);
}

TEST_F(DriverHostTest, TheSourceIsRenamedWhileTheServiceRefusesTheConfiguredSource) {
    ipc::StartCaptureReplyPayload refusal{};
    refusal.status = 8;
    ipc::writeTextField(refusal.message, "None of the chosen apps is running");
    const Bytes reply = FakeControlServer::message(0x101, refusal);
    server->setScript([reply](const Request& request) {
        return request.header.type == std::uint32_t(MessageType::StartCapture) ? std::vector<Bytes>{reply}
                                                                              : FakeControlServer::standardReply(request);
    });
    publisher.listen(true);
    EXPECT_TRUE(publisher.waitForDescription("Quavermint Input (no source)"));
    publisher.listen(false);
    ASSERT_TRUE(waitForRequest(MessageType::StopCapture, 1));
    EXPECT_TRUE(publisher.waitUntilNames([](const std::vector<std::string>& names) {
        return names.size() >= 3 && names.back() == "Quavermint Input";
    })) << "the name comes back with the stop";
}

// Zero crossings per second of the left channel.
double frequencyOf(const std::vector<float>& interleaved, std::uint32_t rate) {
    int crossings = 0;
    for (std::size_t i = 2; i < interleaved.size(); i += 2) {
        crossings += (interleaved[i - 2] < 0) != (interleaved[i] < 0) ? 1 : 0;
    }
    return crossings / 2.0 / (double(interleaved.size() / 2) / rate);
}

TEST_F(DriverHostTest, ARingAt44100IsFollowedAndPublishedAt48000WithoutChangingItsPitch) {
    ring->startCapture(44100, 2);
    publisher.listen(true);
    ASSERT_TRUE(waitForRequest(MessageType::StartCapture, 1));
    ASSERT_FALSE(publisher.waitForSamples(1).empty()) << "IO runs: the device reads from the live edge on";

    // 1.5 s of a 1 kHz tone at 44.1 kHz.
    std::vector<float> tone;
    for (int i = 0; i < 66150; ++i) {
        const float value = 0.5f * float(std::sin(2 * std::numbers::pi * 1000.0 * i / 44100.0));
        tone.push_back(value);
        tone.push_back(value);
    }
    ring->write(tone);

    // The published stream: find where the tone starts, then measure 0.5 s of it.
    std::vector<float> window;
    auto toneArrived = [&](const std::vector<float>& published) {
        const auto start = std::find_if(published.begin(), published.end(), [](float s) { return std::abs(s) > 0.1f; });
        const std::size_t from = static_cast<std::size_t>(start - published.begin()) + 2 * 4800; // skip 100 ms
        if (start == published.end() || published.size() < from + 2 * 24000) {
            return false;
        }
        window.assign(published.begin() + from, published.begin() + from + 2 * 24000);
        return true;
    };
    ASSERT_TRUE(publisher.waitUntil(toneArrived));
    EXPECT_NEAR(frequencyOf(window, 48000), 1000.0, 10.0);
    const float peak = *std::max_element(window.begin(), window.end());
    EXPECT_NEAR(peak, 0.5f, 0.05f);
    EXPECT_GE(env.logCount("PerformDeviceConfigurationChange: rate now 44100 Hz")
            + env.logCount("DoIOOperation: rate synced to 44100 Hz from shm"),
        1)
        << env.log();
    publisher.listen(false);
    ASSERT_TRUE(waitForRequest(MessageType::StopCapture, 1));
}

// The IO engine on its own, over a loaded driver: the device's format may change while IO runs.
TEST(DriverHostIO, AChannelOnlyFormatChangeDuringIOResizesTheInputBuffer) {
    DriverTestEnvironment env;
    ManualPlatform platform;
    RecordingHost recorder;
    LoadedDriver driver(env.folder(), platform, recorder);
    const auto floatFormat = [](std::uint32_t channels) {
        return host::StreamBasicDescription{48000, host::kFormatLinearPCM,
            host::kFormatFlagIsFloat | host::kFormatFlagIsPacked, 4 * channels, 1, 4 * channels, channels, 32, 0};
    };
    constexpr host::ObjectID kStream = 3;
    ASSERT_EQ(driver.write(kStream, host::kStreamPropertyVirtualFormat, floatFormat(1)), host::kStatusOK);
    test::LogLineCapture log;
    driverhost::DriverDevice device(driver.loadedModule());
    FakePublisher publisher;
    driverhost::IOEngine engine(device, publisher);
    driver.startIO();
    engine.start();
    ASSERT_FALSE(publisher.waitForSamples(1).empty());
    ASSERT_EQ(log.count("DriverHost: IO at 48000 Hz, 1 channels"), 1);

    // Mono to stereo keeps the clock seed: the device now writes two samples per frame, which a
    // buffer sized for mono could not hold.
    ASSERT_EQ(driver.write(kStream, host::kStreamPropertyVirtualFormat, floatFormat(2)), host::kStatusOK);
    const std::size_t before = publisher.samplesWritten();
    EXPECT_FALSE(publisher.waitForSamples(before + 2 * 4096).empty());
    engine.stop();
    driver.stopIO();
    EXPECT_EQ(log.count("DriverHost: IO at 48000 Hz, 2 channels"), 1) << "the engine took the new format";
}

} // namespace
} // namespace quavermint::test
