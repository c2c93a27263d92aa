// QuavermintDriverHost as a real program on a private PulseAudio server, recorded by parec. The
// capture service is played by the test: a scripted control socket and a ring that a thread fills
// with a 1 kHz tone at the pace of real audio, beating the heartbeat once a second as the service
// does. (The whole chain with the real service capturing the system mix is SystemMixE2ETest.)
#include "driver/FileGrowth.h"
#include "driver/LoadedDriver.h"
#include "driver/PlayedTone.h"
#include "driver/TestRing.h"
#include "support/ChildProcess.h"
#include "support/FakeControlServer.h"
#include "support/PrivatePulseServer.h"
#include "support/TempDir.h"
#include "support/ToneAnalysis.h"

#include "core/ipc/MessageType.h"
#include "core/ipc/Payloads.h"
#include "core/ipc/TextField.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <numbers>
#include <thread>

namespace quavermint::test {
namespace {

using ipc::MessageType;
using testing::HasSubstr;
using testing::Not;

constexpr float kToneLevel = 0.5f;

// The service as the device sees it: the control socket and a ring with a tone flowing into it.
class ServiceStandIn {
public:
    explicit ServiceStandIn(const DriverTestEnvironment& env) : server(env.socketPath()), ring(env.ringName()) {
        ring.startCapture(kRate, 2);
        writer = std::thread([this] { produce(); });
    }
    ~ServiceStandIn() {
        running.store(false);
        writer.join();
    }
    FakeControlServer server;

private:
    // Real-time pacing of a producer, as the capture IO thread of the service paces the ring.
    void produce() {
        const int chunk = kRate / 100; // 10 ms
        auto due = std::chrono::steady_clock::now();
        std::vector<float> samples(2 * chunk);
        for (std::uint64_t frame = 0, beats = 0; running.load();) {
            for (int i = 0; i < chunk; ++i, ++frame) {
                const float value = kToneLevel * float(std::sin(2 * std::numbers::pi * kToneHz * double(frame) / kRate));
                samples[2 * i] = samples[2 * i + 1] = value;
            }
            ring.write(samples);
            if (frame / kRate > beats) {
                ++beats;
                ring.beat();
            }
            due += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(due);
        }
    }

    TestRing ring;
    std::atomic<bool> running{true};
    std::thread writer;
};

class DriverHostProgram : public testing::Test {
protected:
    void SetUp() override {
        ChildProcess::Options options;
        options.args = {builtDriverHostPath(), "--driver", builtDriverModulePath(), "--source-name", "quavermint_input",
            "--ready"};
        options.env = pulse.clientEnvironment();
        options.env.push_back({"HOME", home.str()});
        options.env.push_back({"QUAVERMINT_RUN_DIR", (home / "run").string()});
        for (const char* name : {"QUAVERMINT_CTL_SOCKET", "QUAVERMINT_RING_NAME", "QUAVERMINT_XPC_NAME",
                 "QUAVERMINT_DRIVER_LOG", "QUAVERMINT_DRIVER_MARKER"}) {
            options.env.push_back({name, std::getenv(name)});
        }
        options.pipeStdout = true;
        host = std::make_unique<ChildProcess>(options);
        const std::optional<std::string> line = host->readLine();
        ASSERT_EQ(line.value_or("(nothing)"), "ready") << "the host published the source";
    }
    void TearDown() override {
        if (host && host->running()) {
            host->signal(SIGTERM);
            EXPECT_EQ(host->waitExit().value_or(-1), 0);
        }
    }

    std::unique_ptr<ChildProcess> record(const std::filesystem::path& file) const {
        ChildProcess::Options options;
        options.args = {"/usr/bin/parec", "--device=quavermint_input", "--raw", "--format=float32le", "--rate=48000",
            "--channels=2", "--latency-msec=20", file.string()};
        options.env = pulse.clientEnvironment();
        return std::make_unique<ChildProcess>(options);
    }
    std::string sources() const { return pulse.pactl({"list", "sources"}); }

    PrivatePulseServer& pulse = PrivatePulseServer::shared();
    DriverTestEnvironment env;
    TempDir home{"qm-host-home"};
    ServiceStandIn service{env};
    std::unique_ptr<ChildProcess> host;
};

int requestsOf(const FakeControlServer& server, MessageType type) {
    const auto requests = server.requests();
    return static_cast<int>(std::count_if(requests.begin(), requests.end(),
        [&](const FakeControlServer::Request& r) { return r.header.type == std::uint32_t(type); }));
}

TEST_F(DriverHostProgram, ParecRecordsTheToneTheServiceWritesFromQuavermintInput) {
    EXPECT_THAT(sources(), HasSubstr("Description: Quavermint Input"));
    EXPECT_EQ(requestsOf(service.server, MessageType::StartCapture), 0) << "nobody records yet";

    const std::filesystem::path file = home / "recorded.raw";
    auto parec = record(file);
    ASSERT_TRUE(service.server.waitForRequests(1)) << "recording starts the device, which asks the service";
    EXPECT_EQ(requestsOf(service.server, MessageType::StartCapture), 1);

    ASSERT_TRUE(waitForFileSize(file, 2 * kRate * 2 * sizeof(float))) << "two seconds recorded";
    parec->signal(SIGINT);
    parec->waitExit();

    const std::vector<float> recorded = readFloats(file);
    // The last 1.5 s, in 50 ms windows: each should hold the tone at its level. The service's
    // stand-in here is a thread of a test program paced by sleeps; on a loaded machine it may be late
    // now and then, and the device then plays a cycle of silence, so a few windows may miss.
    const std::vector<float> tail = lastFrames(recorded, 2, kRate * 3 / 2);
    const std::size_t window = kRate / 20;
    int windows = 0;
    int good = 0;
    for (std::size_t at = 0; at + window <= tail.size() / 2; at += window, ++windows) {
        const std::vector<float> part(tail.begin() + 2 * at, tail.begin() + 2 * (at + window));
        bool toneInBoth = true;
        for (std::uint32_t channel : {0u, 1u}) {
            const std::vector<float> samples = channelOf(part, 2, channel);
            toneInBoth = toneInBoth && std::abs(toneAmplitude(samples, kRate, kToneHz) - kToneLevel) < 0.05
                && std::abs(zeroCrossingFrequency(samples, kRate) - kToneHz) < 25.0;
        }
        good += toneInBoth ? 1 : 0;
    }
    ASSERT_EQ(windows, 30);
    EXPECT_GE(good, 27) << "the 1 kHz tone at its level in " << good << " of " << windows << " windows";

    ASSERT_TRUE(service.server.waitForRequests(2)) << "the last recorder gone, the device stops the capture";
    EXPECT_EQ(requestsOf(service.server, MessageType::StopCapture), 1);
}

TEST_F(DriverHostProgram, TheSourceIsNamedNoSourceWhileTheServiceRefusesTheConfiguredSource) {
    ipc::StartCaptureReplyPayload refusal{};
    refusal.status = 8;
    ipc::writeTextField(refusal.message, "None of the chosen apps is running");
    const auto reply = FakeControlServer::message(0x101, refusal);
    service.server.setScript([reply](const FakeControlServer::Request& request) {
        return request.header.type == std::uint32_t(MessageType::StartCapture)
            ? std::vector<FakeControlServer::Bytes>{reply}
            : FakeControlServer::standardReply(request);
    });

    // pactl subscribe tells when the source changes; every change is checked until the name shows.
    // Line-buffered: its output goes to a pipe.
    ChildProcess::Options watch;
    watch.args = {"/usr/bin/stdbuf", "-oL", "/usr/bin/pactl", "subscribe"};
    watch.env = pulse.clientEnvironment();
    watch.pipeStdout = true;
    ChildProcess events(watch);
    // A change of our own makes sure the subscription is in place before anything else happens.
    pulse.pactl({"set-source-volume", PrivatePulseServer::kNullSource, "90%"});
    for (std::optional<std::string> line; (line = events.readLine(std::chrono::seconds(10)));) {
        if (line->find("'change' on source") != std::string::npos) {
            break;
        }
    }
    auto waitForName = [&](const std::string& wanted) {
        for (int change = 0; change < 100; ++change) {
            if (sources().find("Description: " + wanted + "\n") != std::string::npos) {
                return true;
            }
            if (!events.readLine(std::chrono::seconds(10))) {
                return false;
            }
        }
        return false;
    };

    auto parec = record(home / "recorded.raw");
    EXPECT_TRUE(waitForName("Quavermint Input (no source)"));
    parec->signal(SIGINT);
    parec->waitExit();
    EXPECT_TRUE(waitForName("Quavermint Input")) << "the name comes back when the last recorder goes";
}

TEST_F(DriverHostProgram, EndsCleanlyOnSigtermAndTakesTheSourceAlong) {
    host->signal(SIGTERM);
    EXPECT_EQ(host->waitExit().value_or(-1), 0);
    EXPECT_THAT(sources(), Not(HasSubstr("Name: quavermint_input")));
    EXPECT_THAT(pulse.pactl({"list", "modules", "short"}), Not(HasSubstr("module-pipe-source")));
}

} // namespace
} // namespace quavermint::test
