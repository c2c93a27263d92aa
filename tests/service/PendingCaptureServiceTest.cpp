/*
 * Talks to the service through its handler table alone, as a transport would: the fixture
 * registers the handlers, ask() passes a payload to dispatch, and the tests check the length and
 * the decoded fields of the reply. Expected sizes are a 16-byte header plus the payload. The
 * service refuses to start a capture, so the checks cover refusals, the idle status and the
 * greeting of a client. The last test uses a bare HandlerTable whose handlers throw or claim too
 * many bytes.
 */
#include "service/PendingCaptureService.h"

#include "core/ipc/CaptureStatus.h"
#include "core/ipc/Message.h"
#include "core/ipc/Payloads.h"
#include "core/ipc/TextField.h"
#include "support/CaseName.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

namespace quavermint {
namespace {

// Stands in for the surroundings of the service: an initialised ring, no socket clients, and a
// broadcast that is merely counted, so a test can show that nothing was sent.
class FakeContext final : public IServiceContext {
public:
    FakeContext() { initSharedAudioBuffer(*ring_); }
    SharedAudioBuffer& ring() override { return *ring_; }
    const std::string& ringName() const override { return name_; }
    void broadcast(const std::uint8_t*, std::size_t, int) override { ++broadcasts; }
    std::size_t socketClientCount() const override { return 0; }
    void notifyUser(const std::string&, const std::string&) override {}

    int broadcasts = 0;

private:
    std::unique_ptr<SharedAudioBuffer> ring_ = std::make_unique<SharedAudioBuffer>();
    std::string name_ = "/unused";
};

class PendingCaptureServiceTest : public testing::Test {
protected:
    // The members are constructed before this body runs, so the table already exists when the
    // handlers go in.
    PendingCaptureServiceTest() { service.registerHandlers(table); }

    // The reply to `type` with `payload`, as the transports would send it.
    ipc::MessageBuffer ask(ipc::MessageType type, const void* payload = nullptr, std::uint32_t length = 0) {
        ipc::MessageBuffer reply;
        // The returned length becomes the size of the message, so a size of 0 would mean that no
        // reply was sent.
        reply.size = table.dispatch(3, ipc::toWire(type), static_cast<const std::uint8_t*>(payload), length,
                                    reply.bytes.data());
        return reply;
    }

    FakeContext context;
    // Declared after context, from which it is built, so it is also destroyed before it.
    PendingCaptureService service{context};
    HandlerTable table;
};

TEST_F(PendingCaptureServiceTest, RegistersEveryRequestTypeOfTheProtocol) {
    for (std::uint32_t type : {11u, 1u, 2u, 3u, 4u, 6u, 5u, 8u}) {
        EXPECT_TRUE(table.has(type)) << "type " << type;
        // One 4-byte payload serves all types. StartCapture finds it too short, as it does the 8
        // bytes in the next test, and must still send a full reply of the matching type.
        std::uint8_t payload[4] = {1, 0, 0, 0};
        std::uint8_t reply[256] = {};
        const std::uint32_t length = table.dispatch(3, type, payload, sizeof payload, reply);
        ASSERT_GE(length, 16u) << "type " << type;
        EXPECT_EQ(ipc::readHeader(reply).type, ipc::replyTypeFor(type));
        EXPECT_EQ(ipc::readHeader(reply).payloadLength, length - 16);
    }
    EXPECT_FALSE(table.has(9));
}

TEST_F(PendingCaptureServiceTest, RefusesEveryCaptureNeverOk) {
    ipc::StartCaptureRequestPayload request{};
    request.sampleRate = 48000;
    const ipc::MessageBuffer reply = ask(ipc::MessageType::StartCapture, &request, sizeof request);
    // 16 header bytes plus 212 of payload.
    ASSERT_EQ(reply.size, 228u);
    const auto payload = ipc::readPayload<ipc::StartCaptureReplyPayload>(reply.payload(), 212);
    EXPECT_EQ(payload.status, static_cast<std::uint32_t>(ipc::CaptureStatus::InternalError));
    EXPECT_EQ(ipc::readTextField(payload.shmName), "") << "no ring to map";
    EXPECT_EQ(ipc::readTextField(payload.message), PendingCaptureService::kRefusal);

    // Passes 8 bytes of the larger request, so the size check answers before the refusal text
    // would.
    const ipc::MessageBuffer shortReply = ask(ipc::MessageType::StartCapture, &request, 8);
    EXPECT_EQ(ipc::readTextField(ipc::readPayload<ipc::StartCaptureReplyPayload>(shortReply.payload(), 212).message),
              "Invalid payload size");
    EXPECT_FALSE(service.isCapturing());
    EXPECT_EQ(context.broadcasts, 0);
}

TEST_F(PendingCaptureServiceTest, StopCaptureAnswersNotCapturing) {
    const ipc::MessageBuffer reply = ask(ipc::MessageType::StopCapture);
    EXPECT_EQ(reply.size, 20u);
    EXPECT_EQ(ipc::readPayload<ipc::StopCaptureReplyPayload>(reply.payload(), 4).status, 5u);
}

TEST_F(PendingCaptureServiceTest, StatusSaysIdleAndWhy) {
    const ipc::MessageBuffer reply = ask(ipc::MessageType::QueryStatus);
    // 16 + 240 = 256, the longest reply that dispatch lets through.
    ASSERT_EQ(reply.size, 256u);
    const auto status = ipc::readPayload<ipc::StatusReplyPayload>(reply.payload(), 240);
    EXPECT_EQ(status.state, 0u);
    EXPECT_EQ(status.permissionOk, 1u);
    EXPECT_EQ(ipc::readTextField(status.lastError), PendingCaptureService::kRefusal);
}

struct HelloCase {
    const char* why;
    std::uint32_t major, minor, patch;
    std::uint32_t length;
    std::uint32_t severity;
};

class Hello : public PendingCaptureServiceTest, public testing::WithParamInterface<HelloCase> {};

TEST_P(Hello, AnswersTheServiceVersionAndTheSeverity) {
    const HelloCase& c = GetParam();
    ipc::ClientHelloPayload hello{};
    hello.clientType = 1;
    hello.versionMajor = c.major;
    hello.versionMinor = c.minor;
    hello.versionPatch = c.patch;
    ipc::writeTextField(hello.name, "Reaper");
    // The length comes from the case and not from sizeof hello, so the last case hands over 2
    // bytes of a filled-in payload.
    const ipc::MessageBuffer reply = ask(ipc::MessageType::ClientHello, &hello, c.length);
    ASSERT_EQ(reply.size, 36u);
    const auto answer = ipc::readPayload<ipc::ClientHelloReplyPayload>(reply.payload(), 20);
    EXPECT_EQ(answer.serviceMajor, 1u);
    EXPECT_EQ(answer.serviceMinor, 3u);
    EXPECT_EQ(answer.servicePatch, 0u);
    EXPECT_EQ(answer.severity, c.severity) << c.why;
    EXPECT_EQ(answer.capabilities, 3u);
}

// The service is 1.3.0 and the first part that differs sets the severity: 1.2.9 differs in minor
// and patch and gives 2, not 1. A payload too short to hold a version counts like a major
// difference, 3, although the struct behind it says 1.3.0.
INSTANTIATE_TEST_SUITE_P(Cases, Hello, testing::Values(
    HelloCase{"same version", 1, 3, 0, 80, 0},
    HelloCase{"patch differs", 1, 3, 1, 80, 1},
    HelloCase{"minor differs", 1, 2, 9, 80, 2},
    HelloCase{"major differs", 2, 3, 0, 80, 3},
    HelloCase{"payload under 4 bytes", 1, 3, 0, 2, 3}),
    test::caseName<HelloCase>);

TEST(HandlerTable, ATypeWithoutHandlerAndAThrowingHandlerSendNoReply) {
    HandlerTable table;
    table.set(7, [](int, const std::uint8_t*, std::uint32_t, std::uint8_t*) -> std::uint32_t {
        throw std::runtime_error("broken handler");
    });
    // Claims more than the buffer holds; dispatch cuts the length to 256, so a transport does not
    // read past the reply.
    table.set(8, [](int, const std::uint8_t*, std::uint32_t, std::uint8_t*) -> std::uint32_t { return 100000; });
    std::uint8_t reply[256] = {};
    EXPECT_EQ(table.dispatch(1, 9, nullptr, 0, reply), 0u);
    EXPECT_EQ(table.dispatch(1, 7, nullptr, 0, reply), 0u);
    EXPECT_EQ(table.dispatch(1, 8, nullptr, 0, reply), 256u) << "never more than one whole message";
}

} // namespace
} // namespace quavermint
