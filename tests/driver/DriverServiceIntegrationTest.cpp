// The device and the capture service: which IO entries talk to the service, what they ask for, the
// "(no source)" name with its 2 s retry, and what happens when the service refuses, is silent or is
// gone. The service is a scripted fake on the control socket; the retry timer runs on the driven
// clock.
#include "driver/DriverFixture.h"
#include "driver/TestRing.h"
#include "support/FakeControlServer.h"

#include "core/ipc/MessageType.h"
#include "core/ipc/Payloads.h"
#include "core/ipc/TextField.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace quavermint::test {
namespace {

using namespace host;
using Bytes = FakeControlServer::Bytes;
using Request = FakeControlServer::Request;
using ipc::MessageType;
using testing::ElementsAre;

constexpr ObjectID kDevice = 2;
constexpr std::uint32_t kInvalidRequest = 8;

Bytes startReply(std::uint32_t status, const char* message = "") {
    ipc::StartCaptureReplyPayload payload{};
    payload.status = status;
    if (status == 0) {
        payload.actualRate = 48000;
        payload.actualChannels = 2;
        ipc::writeTextField(payload.shmName, "/com.quavermint.audio");
    }
    ipc::writeTextField(payload.message, message);
    return FakeControlServer::message(0x101, payload);
}

class DriverAndService : public DriverFixture {
protected:
    void SetUp() override {
        server = std::make_unique<FakeControlServer>(env.socketPath());
        DriverFixture::SetUp();
    }
    void TearDown() override {
        DriverFixture::TearDown();
        server.reset();
    }

    // The service answers StartCapture with `status` and everything else as usual.
    void answerStartWith(std::uint32_t status, const char* message = "") {
        const Bytes reply = startReply(status, message);
        server->setScript([reply](const Request& request) {
            if (request.header.type == std::uint32_t(MessageType::StartCapture)) {
                return std::vector<Bytes>{reply};
            }
            return FakeControlServer::standardReply(request);
        });
    }

    int requestsOf(MessageType type) const {
        int count = 0;
        for (const Request& request : server->requests()) {
            count += request.header.type == std::uint32_t(type) ? 1 : 0;
        }
        return count;
    }

    std::unique_ptr<FakeControlServer> server;
};

TEST_F(DriverAndService, OnlyTheFirstStartAndTheLastStopTalkToTheService) {
    TestRing ring(env.ringName());
    driver->startIO(1);
    driver->startIO(2);
    EXPECT_EQ(requestsOf(MessageType::StartCapture), 1);
    EXPECT_EQ(driver->read<std::uint32_t>(kDevice, kDevicePropertyDeviceIsRunning), 1u);
    EXPECT_EQ(env.logCount("StartIO: capture via IPC (actual=48000Hz, shm=/qm-test-ring)"), 1) << env.log();

    driver->stopIO(2);
    EXPECT_EQ(requestsOf(MessageType::StopCapture), 0) << "another program still reads";
    EXPECT_EQ(driver->read<std::uint32_t>(kDevice, kDevicePropertyDeviceIsRunning), 1u);

    driver->stopIO(1);
    EXPECT_EQ(requestsOf(MessageType::StopCapture), 1);
    EXPECT_EQ(driver->read<std::uint32_t>(kDevice, kDevicePropertyDeviceIsRunning), 0u);
    EXPECT_EQ(env.logCount("StopIO: daemon acknowledged stop (status=0)"), 1);
    EXPECT_EQ(server->connectionsAccepted(), 1);
}

TEST_F(DriverAndService, TheRequestNamesNoSourceSoTheServiceUsesTheConfiguredOne) {
    ASSERT_EQ(driver->write(kDevice, kDevicePropertyBufferFrameSize, std::uint32_t{256}), kStatusOK);
    driver->startIO();
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(requests[0].payload.size(), sizeof(ipc::StartCaptureRequestPayload));
    ipc::StartCaptureRequestPayload payload{};
    std::memcpy(&payload, requests[0].payload.data(), sizeof payload);
    EXPECT_EQ(payload.sampleRate, 0u) << "the service chooses";
    EXPECT_EQ(payload.channels, 2u);
    EXPECT_EQ(payload.bufferFrames, 256u);
    EXPECT_EQ(payload.excludePidCount, 0u);
    EXPECT_EQ(payload.hostName[0], '\0');
    EXPECT_EQ(payload.mode, 0u);
    EXPECT_EQ(payload.appPidCount, 0u);
    driver->stopIO();
}

TEST_F(DriverAndService, StatusEightNamesTheDeviceNoSourceAndRetriesEveryTwoSecondsUntilAccepted) {
    TestRing ring(env.ringName());
    ring.startCapture(48000, 2);
    answerStartWith(kInvalidRequest, "None of the chosen apps is running");
    driver->startIO();
    EXPECT_EQ(driver->deviceName(), "Quavermint Input (no source)");
    EXPECT_EQ(host.noticesOf(kDevice, kObjectPropertyName), 1);
    EXPECT_EQ(env.logCount("StartIO: daemon refused capture (status=8): None of the chosen apps is running"), 1)
        << env.log();
    EXPECT_EQ(env.logCount("StartIO: joined existing capture via shm (SPMC slot 0)"), 1) << "plays what exists";
    EXPECT_EQ(platform.liveTimers(), 1);

    platform.advance(std::chrono::milliseconds(1999));
    EXPECT_EQ(requestsOf(MessageType::StartCapture), 1) << "not before 2 s";
    platform.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(requestsOf(MessageType::StartCapture), 2);
    platform.advance(std::chrono::seconds(2));
    EXPECT_EQ(requestsOf(MessageType::StartCapture), 3);
    EXPECT_EQ(driver->deviceName(), "Quavermint Input (no source)");

    answerStartWith(0);
    platform.advance(std::chrono::seconds(2));
    EXPECT_EQ(requestsOf(MessageType::StartCapture), 4);
    EXPECT_EQ(driver->deviceName(), "Quavermint Input");
    EXPECT_EQ(host.noticesOf(kDevice, kObjectPropertyName), 2);
    EXPECT_EQ(env.logCount("Retry: the configured source became available; capture running"), 1) << env.log();
    EXPECT_EQ(platform.liveTimers(), 0);
    EXPECT_EQ(platform.timersReleased(), 1);

    platform.advance(std::chrono::seconds(10));
    EXPECT_EQ(requestsOf(MessageType::StartCapture), 4) << "the timer is gone";

    ring.beat(); // the service lives
    ring.write({0.5f, 0.25f});
    EXPECT_THAT(driver->readInput(1, 2), ElementsAre(0.5f, 0.25f));
    driver->stopIO();
    EXPECT_EQ(platform.timersReleased(), 1) << "released in one place only";
    EXPECT_FALSE(platform.misuseSeen());
}

TEST_F(DriverAndService, StopIOWhileNoSourceStopsTheRetryAndRestoresTheName) {
    answerStartWith(kInvalidRequest);
    driver->startIO();
    ASSERT_EQ(driver->deviceName(), "Quavermint Input (no source)");
    platform.advance(std::chrono::seconds(2));

    driver->stopIO();
    EXPECT_EQ(driver->deviceName(), "Quavermint Input");
    EXPECT_EQ(host.noticesOf(kDevice, kObjectPropertyName), 2);
    EXPECT_EQ(requestsOf(MessageType::StopCapture), 1);
    EXPECT_EQ(platform.liveTimers(), 0);
    EXPECT_EQ(platform.timersReleased(), 1);

    platform.advance(std::chrono::seconds(10));
    EXPECT_EQ(requestsOf(MessageType::StartCapture), 2) << "no retry after the stop";
    EXPECT_FALSE(platform.misuseSeen());

    // A new first client starts over with one new timer.
    driver->startIO();
    EXPECT_EQ(platform.timersCreated(), 2);
    EXPECT_EQ(platform.liveTimers(), 1);
    driver->stopIO();
    EXPECT_EQ(platform.timersReleased(), 2);
}

TEST_F(DriverAndService, ARetryThatCannotMapTheRingNeverAnnouncesACaptureRunning) {
    answerStartWith(kInvalidRequest);
    driver->startIO(); // no ring exists
    answerStartWith(0);
    platform.advance(std::chrono::seconds(2));
    EXPECT_EQ(env.logCount("capture running"), 0) << env.log();
    EXPECT_EQ(env.logCount("Retry: the configured source became available but shared memory is not available"), 1);
    EXPECT_EQ(driver->deviceName(), "Quavermint Input") << "the source is available";
    EXPECT_EQ(platform.liveTimers(), 0);
    EXPECT_THAT(driver->readInput(8, 2), testing::Each(0.0f));
    driver->stopIO();
}

TEST_F(DriverAndService, ARetryThatCannotReachTheServiceKeepsTrying) {
    answerStartWith(kInvalidRequest);
    driver->startIO();
    server->dropClients();
    server.reset(); // the service went away
    platform.advance(std::chrono::seconds(2));
    platform.advance(std::chrono::seconds(2));
    EXPECT_EQ(driver->deviceName(), "Quavermint Input (no source)");
    EXPECT_EQ(platform.liveTimers(), 1);
    driver->stopIO();
    EXPECT_EQ(platform.liveTimers(), 0);
    EXPECT_EQ(driver->deviceName(), "Quavermint Input");
}

TEST_F(DriverAndService, OtherRefusalsAreNotRetriedAndTheDevicePlaysAnExistingRing) {
    TestRing ring(env.ringName());
    ring.startCapture(48000, 2);
    answerStartWith(2, "Pipeline error");
    driver->startIO();
    EXPECT_EQ(env.logCount("StartIO: daemon refused capture (status=2): Pipeline error"), 1) << env.log();
    EXPECT_EQ(driver->deviceName(), "Quavermint Input");
    EXPECT_EQ(platform.timersCreated(), 0);
    ring.write({0.125f, 0.5f});
    EXPECT_THAT(driver->readInput(1, 2), ElementsAre(0.125f, 0.5f));
    driver->stopIO();
}

TEST_F(DriverAndService, AcceptedButWithoutARingTheDeviceIsSilent) {
    driver->startIO();
    EXPECT_EQ(env.logCount("StartIO: IPC OK but shared memory not available"), 1) << env.log();
    EXPECT_THAT(driver->readInput(16, 2), testing::Each(0.0f));
    driver->stopIO();
}

TEST_F(DriverAndService, ASilentServiceFailsTheStartAndTheStopStillLetsGo) {
    TestRing ring(env.ringName());
    server->setScript([](const Request&) { return std::vector<Bytes>{}; });
    driver->startIO();
    EXPECT_EQ(env.logCount("StartIO: IPC send/recv failed"), 1) << env.log();
    EXPECT_EQ(env.logCount("StartIO: joined existing capture via shm (SPMC slot 0)"), 1);
    driver->stopIO();
    EXPECT_EQ(env.logCount("StopIO: last client stopped"), 1);
    EXPECT_EQ(platform.timersCreated(), 0);
}

// Property reads map the ring from host threads while IO starts and stops on others: the mapping
// must never be taken away under a read, and there is never more than one.
TEST_F(DriverAndService, PropertyReadsAndStopIORaceWithoutHarm) {
    TestRing ring(env.ringName());
    ring.startCapture(96000, 2);
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load()) {
            std::uint32_t size = 0;
            double rate = 0;
            std::uint32_t written = 0;
            driver->size(kDevice, kDevicePropertyAvailableNominalSampleRates, size);
            driver->get(kDevice, kDevicePropertyNominalSampleRate, &rate, sizeof rate, written);
        }
    });
    for (int round = 0; round < 200; ++round) {
        driver->startIO();
        driver->readInput(64, 2);
        driver->stopIO();
    }
    done.store(true);
    reader.join();
    EXPECT_EQ(requestsOf(MessageType::StartCapture), 200);
    EXPECT_EQ(requestsOf(MessageType::StopCapture), 200);
}

// ---- a service that dies while IO runs ---------------------------------------------------------

// The service was killed and started again: its old ring stays quiet (or is gone), a new one carries
// the capture. Once the heartbeat is quiet for a beat and a half, the device watches the ring every
// 500 ms; when the name leads to a new ring it asks the new service for the capture and plays the new
// ring from its live edge.
TEST_F(DriverAndService, AServiceStartedAgainIsFoundByTheWatchAndItsNewRingPlays) {
    auto ring = std::make_unique<TestRing>(env.ringName());
    ring->startCapture(48000, 2);
    driver->startIO();
    ring->write({0.5f, 0.25f});
    ASSERT_THAT(driver->readInput(1, 2), ElementsAre(0.5f, 0.25f));

    server->dropClients(); // the service dies: no more beats, its connection is gone
    platform.advance(std::chrono::milliseconds(1500));
    driver->readInput(4, 2);
    EXPECT_EQ(platform.runPending(), 0) << "a beat and a half is not yet quiet";
    platform.advance(std::chrono::milliseconds(1));
    driver->readInput(4, 2);
    EXPECT_EQ(platform.runPending(), 1) << "the IO thread hands the silence over";
    driver->readInput(4, 2);
    EXPECT_EQ(platform.runPending(), 0) << "once";
    EXPECT_EQ(platform.liveTimers(), 1);

    platform.advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(requestsOf(MessageType::StartCapture), 1) << "the old ring is still there: nobody restarted it";

    ring.reset(); // a new service replaces the ring under the same name
    TestRing fresh(env.ringName());
    fresh.startCapture(48000, 2);
    fresh.write({0.125f, 0.125f}); // before the device attaches: skipped
    platform.advance(std::chrono::milliseconds(500));
    EXPECT_EQ(requestsOf(MessageType::StartCapture), 2);
    EXPECT_EQ(env.logCount("Watch: the service is back; capture running on its new ring"), 1) << env.log();
    EXPECT_EQ(platform.liveTimers(), 0);
    EXPECT_EQ(fresh.devicePos(), fresh.writePos());

    fresh.write({0.75f, 0.5f});
    EXPECT_THAT(driver->readInput(1, 2), ElementsAre(0.75f, 0.5f));
    driver->stopIO();
    EXPECT_EQ(requestsOf(MessageType::StopCapture), 1) << "the stop goes to the new service";
    EXPECT_FALSE(platform.misuseSeen());
}

// A new service that refuses the configured source: the device takes the "(no source)" name and the
// 2 s retry takes over, as after a refused start.
TEST_F(DriverAndService, AServiceStartedAgainThatRefusesTheSourceIsRetriedEveryTwoSeconds) {
    auto ring = std::make_unique<TestRing>(env.ringName());
    ring->startCapture(48000, 2);
    driver->startIO();
    platform.advance(std::chrono::seconds(2));
    driver->readInput(4, 2);
    platform.runPending();
    ring.reset();
    TestRing fresh(env.ringName());
    answerStartWith(kInvalidRequest, "None of the chosen apps is running");
    platform.advance(std::chrono::milliseconds(500));
    EXPECT_EQ(driver->deviceName(), "Quavermint Input (no source)");
    EXPECT_EQ(env.logCount("Watch: the service is back but refused capture (status=8)"), 1) << env.log();
    answerStartWith(0);
    platform.advance(std::chrono::seconds(2));
    EXPECT_EQ(driver->deviceName(), "Quavermint Input");
    EXPECT_EQ(platform.liveTimers(), 0);
    driver->stopIO();
    EXPECT_FALSE(platform.misuseSeen());
}

// A paused service (SIGSTOP) keeps its ring: the device waits on the same ring and the same
// connection, and plays on where it stopped once the heartbeat is back.
TEST_F(DriverAndService, APausedServiceIsWaitedForOnTheSameRing) {
    TestRing ring(env.ringName());
    ring.startCapture(48000, 2);
    driver->startIO();
    ring.write({0.5f, 0.25f, 0.125f, 0.0625f});
    ASSERT_THAT(driver->readInput(1, 2), ElementsAre(0.5f, 0.25f));

    platform.advance(std::chrono::seconds(5));
    EXPECT_THAT(driver->readInput(1, 2), testing::Each(0.0f));
    platform.runPending();
    platform.advance(std::chrono::seconds(2));
    EXPECT_EQ(requestsOf(MessageType::StartCapture), 1) << "no new request while the ring is the service's";
    EXPECT_EQ(platform.liveTimers(), 1);

    ring.beat(); // SIGCONT
    platform.advance(std::chrono::milliseconds(500));
    EXPECT_EQ(env.logCount("Watch: the service's heartbeat is back"), 1) << env.log();
    EXPECT_EQ(platform.liveTimers(), 0);
    EXPECT_THAT(driver->readInput(1, 2), ElementsAre(0.125f, 0.0625f)) << "on where it stopped";
    EXPECT_EQ(server->connectionsAccepted(), 1);
    driver->stopIO();
}

// While no service answers, the device stays silent and keeps looking; the last stop ends the search.
TEST_F(DriverAndService, AServiceThatStaysAwayIsLookedForUntilTheLastStop) {
    auto ring = std::make_unique<TestRing>(env.ringName());
    ring->startCapture(48000, 2);
    driver->startIO();
    server->dropClients();
    server.reset();
    ring.reset(); // stopped cleanly: the ring is gone too
    platform.advance(std::chrono::seconds(2));
    EXPECT_THAT(driver->readInput(4, 2), testing::Each(0.0f));
    platform.runPending();
    for (int attempt = 0; attempt < 6; ++attempt) {
        platform.advance(std::chrono::milliseconds(500));
        EXPECT_THAT(driver->readInput(4, 2), testing::Each(0.0f));
    }
    EXPECT_EQ(platform.liveTimers(), 1);
    EXPECT_EQ(driver->deviceName(), "Quavermint Input");
    driver->stopIO();
    EXPECT_EQ(platform.liveTimers(), 0);
    EXPECT_FALSE(platform.misuseSeen());
}

} // namespace
} // namespace quavermint::test
