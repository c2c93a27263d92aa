/*
 * These tests run a DaemonXpcListener against real client sockets, with the test's own thread
 * driving the service side. Peers are taken in and requests answered only when that thread calls
 * drain(), so a blocking client runs on another thread or in a child process while the test
 * drains. The dispatch and gone functions append to plain vectors without a lock, which the tests
 * then compare with the expected ids. The listener reads its time from a field of the fixture, so
 * a test can move a minute on without waiting. The last tests call start() alone, to see when it
 * returns no listener.
 */
#include "service/DaemonXpcListener.h"

#include "support/CapturedDefaultLog.h"
#include "support/ForeignUser.h"
#include "support/ForeignUserProcess.h"
#include "core/ring/SharedRingMapping.h"
#include "core/ipc/CaptureStatus.h"
#include "core/ipc/Message.h"
#include "core/ipc/Payloads.h"
#include "core/ipc/XpcClientConnection.h"
#include "core/ipc/XpcPacket.h"
#include "support/CaseName.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <sstream>
#include <thread>

namespace quavermint {
namespace {

using test::ScopedEnv;

// The process id keeps test processes running side by side apart, and the counter keeps names
// within one process apart: in process 4711 the first two calls end in "-4711-1" and "-4711-2".
// Abstract socket names and shared memory names are both visible across processes, so a fixed name
// could clash.
std::string uniqueName(const char* what) {
    static int counter = 0;
    return std::string("qm-test-") + what + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// A listener on a name of its own whose dispatch answers Heartbeat, and StartCapture with the
// status the test sets; it records every id it sees and every id reported gone.
class DaemonXpcListenerTest : public testing::Test {
protected:
    void SetUp() override {
        // The listener is given only the ring's name, and start() also succeeds with a name that
        // nothing exists under, as the "/unused" tests show. Without this check a ring that could
        // not be created would surface much later, as a missing hand-over.
        ASSERT_TRUE(ring);
        xpc = DaemonXpcListener::start(
            serviceName, ringName,
            [this](int id, std::uint32_t type, const std::uint8_t*, std::uint32_t, std::uint8_t* reply) -> std::uint32_t {
                // Recorded before the type is looked at, so a request of an unhandled type counts
                // as seen too. An empty list therefore proves that no request reached the
                // dispatch.
                seen.push_back(id);
                ipc::MessageBuffer message;
                if (type == ipc::toWire(ipc::MessageType::Heartbeat)) {
                    message = ipc::buildMessage(ipc::replyTypeFor(ipc::MessageType::Heartbeat), nullptr, 0);
                } else if (type == ipc::toWire(ipc::MessageType::StartCapture)) {
                    ipc::StartCaptureReplyPayload payload{};
                    payload.status = startStatus;
                    message = ipc::buildMessage(ipc::replyTypeFor(ipc::MessageType::StartCapture), payload);
                } else {
                    // Zero bytes written means no message. The client still gets an answer, with
                    // hasReply false, and does not have to run into its timeout.
                    return 0;
                }
                std::memcpy(reply, message.data(), message.size);
                return static_cast<std::uint32_t>(message.size);
            },
            [this](int id) { gone.push_back(id); }, [this] { return now; });
        ASSERT_TRUE(xpc);
    }

    // Unlinking removes only the name. Mappings and descriptors that are still open stay usable
    // until the members are destroyed after this.
    void TearDown() override { SharedRingMapping::unlink(ringName); }

    // One exchange by a client thread while this thread drains the listener.
    ipc::XpcError exchange(ipc::XpcClientConnection& client, const ipc::MessageBuffer& request, ipc::XpcReply& reply) {
        // The lambda holds references to the arguments, which is sound because this function does
        // not return before the client thread has finished. The 5000 ms limit on the exchange also
        // ends the loop below if the listener never answers.
        auto result = std::async(std::launch::async, [&] { return client.exchange(request.data(), request.size, reply, 5000); });
        // The 1 ms wait paces the draining: each time it runs out without a result, the listener
        // gets another pass.
        while (result.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
            xpc->drain();
        }
        return result.get();
    }

    std::string serviceName = uniqueName("xpc");
    std::string ringName = "/" + uniqueName("ring");
    // Must stay below ringName: members are initialised in the order of their declaration, and
    // this one uses the name.
    SharedRingMapping ring = SharedRingMapping::create(ringName);
    std::unique_ptr<DaemonXpcListener> xpc;
    std::vector<int> seen;
    std::vector<int> gone;
    std::uint32_t startStatus = 0;
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)}; // the listener's clock
};

TEST_F(DaemonXpcListenerTest, AnswersAHeartbeat) {
    ipc::XpcClientConnection client(serviceName);
    ipc::XpcReply reply;
    ASSERT_EQ(exchange(client, ipc::buildMessage(ipc::MessageType::Heartbeat), reply), ipc::XpcError::None);
    ASSERT_TRUE(reply.hasReply);
    // The wire value is written out as a number, so the check does not lean on replyTypeFor(),
    // which the fixture's dispatch used to build the reply.
    EXPECT_EQ(reply.message.header().type, 0x104u);
    EXPECT_FALSE(reply.ring.valid());
}

TEST_F(DaemonXpcListenerTest, PeersAreNumberedFromMinus1000DownInConnectionOrder) {
    ipc::XpcClientConnection first(serviceName), second(serviceName), third(serviceName);
    ipc::XpcReply reply;
    // Each exchange ends before the next begins, so the order of the ids in seen is the order of
    // this loop.
    for (auto* client : {&first, &second, &third}) {
        ASSERT_EQ(exchange(*client, ipc::buildMessage(ipc::MessageType::Heartbeat), reply), ipc::XpcError::None);
    }
    EXPECT_EQ(seen, (std::vector<int>{-1000, -1001, -1002}));

    second.close();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30); // only against a hang
    // The listener learns of the closed socket only while draining, and not necessarily in the
    // first pass. The deadline uses the real clock because the fixture's clock stands still.
    while (gone.empty() && std::chrono::steady_clock::now() < deadline) {
        xpc->drain();
        std::this_thread::yield();
    }
    EXPECT_EQ(gone, std::vector<int>{-1001});

    ipc::XpcClientConnection fourth(serviceName);
    ASSERT_EQ(exchange(fourth, ipc::buildMessage(ipc::MessageType::Heartbeat), reply), ipc::XpcError::None);
    EXPECT_EQ(seen.back(), -1003) << "ids are never reused";
}

// One status for the dispatch to answer with, and whether a ring descriptor is expected beside the
// reply.
struct StartCase {
    const char* why;
    std::uint32_t status;
    bool ring;
};

class StartCaptureHandOver : public DaemonXpcListenerTest, public testing::WithParamInterface<StartCase> {};

// The dispatch never touches the ring; it only writes a status into its reply. The listener itself
// has to read that status and decide whether to attach the descriptor.
TEST_P(StartCaptureHandOver, HandsTheRingOverOnlyWithASuccessfulStart) {
    const StartCase& c = GetParam();
    startStatus = c.status;
    ipc::XpcClientConnection client(serviceName);
    ipc::XpcReply reply;
    ipc::StartCaptureRequestPayload request{};
    ASSERT_EQ(exchange(client, ipc::buildMessage(ipc::MessageType::StartCapture, request), reply), ipc::XpcError::None);
    ASSERT_TRUE(reply.hasReply);
    EXPECT_EQ(reply.ring.valid(), c.ring) << c.why;
    if (reply.ring.valid()) {
        struct stat info {};
        ASSERT_EQ(::fstat(reply.ring.get(), &info), 0);
        EXPECT_EQ(info.st_size, 786688);
        SharedRingMapping handed = SharedRingMapping::adopt(reply.ring.get());
        ASSERT_TRUE(handed);
        EXPECT_TRUE(handed.layoutMatches());
        // The beat goes in through the fixture's mapping and is read through the one made from the
        // received descriptor. A separate copy of the ring would not show the count of 1.
        beatSharedAudioBuffer(*ring);
        EXPECT_EQ(loadHeartbeat(*handed), 1u) << "the same memory as the service's ring";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StartCaptureHandOver, testing::Values(
    StartCase{"ok: the ring goes with the reply", 0, true},
    StartCase{"internal_error: no ring", static_cast<std::uint32_t>(ipc::CaptureStatus::InternalError), false},
    StartCase{"invalid_request: no ring", static_cast<std::uint32_t>(ipc::CaptureStatus::InvalidRequest), false}),
    test::caseName<StartCase>);

TEST_F(DaemonXpcListenerTest, ATypeWithoutAHandlerGetsAReplyWithoutAMessage) {
    ipc::XpcClientConnection client(serviceName);
    ipc::XpcReply reply;
    ASSERT_EQ(exchange(client, ipc::buildMessage(9u, nullptr, 0), reply), ipc::XpcError::None);
    EXPECT_FALSE(reply.hasReply);
}

TEST_F(DaemonXpcListenerTest, AMalformedRequestIsIgnoredAndTheConnectionStays) {
    // Speak the packets directly: a message that claims more payload than it carries.
    ipc::UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un address;
    // An abstract name starts with a zero byte and is not ended by one, so connect() needs the
    // exact length, not the size of the whole structure.
    const std::size_t length = ipc::makeAbstractAddress(serviceName, address);
    ASSERT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), static_cast<socklen_t>(length)), 0);
    ipc::MessageBuffer cut = ipc::buildMessage(4u, std::vector<std::uint8_t>(40).data(), 40);
    // The header announces 40 bytes of payload, but the last 20 are held back: 36 of the 56 bytes
    // go out. The socket keeps packet boundaries, so the next packet cannot be taken for the
    // missing rest.
    ASSERT_TRUE(ipc::sendXpcPacket(fd.get(), ipc::XpcFrame{1, 0}, cut.data(), cut.size - 20));
    const ipc::MessageBuffer heartbeat = ipc::buildMessage(ipc::MessageType::Heartbeat);
    ASSERT_TRUE(ipc::sendXpcPacket(fd.get(), ipc::XpcFrame{2, 0}, heartbeat.data(), heartbeat.size));

    ipc::XpcPacket packet;
    ipc::XpcPacketResult result = ipc::XpcPacketResult::Nothing;
    for (int pass = 0; pass < 3000 && result == ipc::XpcPacketResult::Nothing; ++pass) { // 10 ms each
        xpc->drain();
        result = ipc::receiveXpcPacket(fd.get(), packet, 10);
    }
    ASSERT_EQ(result, ipc::XpcPacketResult::Received);
    EXPECT_EQ(packet.frame.sequence, 2u) << "the cut request got no reply; the next one did";
    // One entry for two requests: the cut one never reached the dispatch, and the heartbeat came
    // from the same peer, not from a new connection.
    EXPECT_EQ(seen, std::vector<int>{-1000});
    EXPECT_TRUE(gone.empty());
}

TEST_F(DaemonXpcListenerTest, CancelClosesEveryPeerWithoutReportingThem) {
    ipc::XpcClientConnection client(serviceName);
    ipc::XpcReply reply;
    ASSERT_EQ(exchange(client, ipc::buildMessage(ipc::MessageType::Heartbeat), reply), ipc::XpcError::None);
    xpc->cancel();
    EXPECT_EQ(xpc->peerCount(), 0u);
    EXPECT_TRUE(gone.empty());
    ipc::XpcClientConnection late(serviceName);
    // The 16 bytes are a bare header, as a heartbeat has no payload. Nothing drains during this
    // call, and any error will do: what counts is that no exchange succeeds after cancel().
    EXPECT_NE(late.exchange(ipc::buildMessage(ipc::MessageType::Heartbeat).data(), 16, reply, 200), ipc::XpcError::None);
}

TEST_F(DaemonXpcListenerTest, RefusesAPeerOfAnotherUser) {
    if (!test::canActAsAnotherUser()) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    const ipc::MessageBuffer heartbeat = ipc::buildMessage(ipc::MessageType::Heartbeat);
    // The value returned by the lambda becomes the child's exit status: 2 when it could not
    // connect, 0 when the service closed the connection, 1 when a packet came or the wait ran out.
    const pid_t child = test::startAsAnotherUser([&] {
        // No file permissions guard an abstract name: only the service's peer check does.
        ipc::UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        sockaddr_un address;
        const std::size_t length = ipc::makeAbstractAddress(serviceName, address);
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), static_cast<socklen_t>(length)) != 0) {
            return 2;
        }
        // The result is ignored because the service may already have closed the connection; the
        // receive below decides.
        ipc::sendXpcPacket(fd.get(), ipc::XpcFrame{1, 0}, heartbeat.data(), heartbeat.size);
        ipc::XpcPacket packet;
        return ipc::receiveXpcPacket(fd.get(), packet, 20'000) == ipc::XpcPacketResult::Closed ? 0 : 1;
    });
    ASSERT_GT(child, 0);
    std::optional<int> status;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30); // only against a hang
    // The child waits for the service to act, and that happens in drain(), so the parent must keep
    // draining until the child has exited.
    while (!status && std::chrono::steady_clock::now() < deadline) {
        xpc->drain();
        status = test::exitStatusIfDone(child);
        std::this_thread::yield();
    }
    EXPECT_EQ(status, 0) << "closed without a reply";
    EXPECT_TRUE(seen.empty());
}

// Every one of another user's connections must be accepted and refused, but the log hears of
// them once a minute: 700,000 of them in 20 s once wrote a warning each.
TEST_F(DaemonXpcListenerTest, AFloodOfAnotherUsersPeersIsRefusedWithOneLogLineAMinute) {
    if (!test::ForeignUserProcess::available()) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    constexpr int kConnections = 500;
    test::CapturedDefaultLog log;
    const std::string name = serviceName;
    const pid_t child = test::startAsAnotherUser([&] {
        for (int i = 0; i < kConnections; ++i) {
            ipc::UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
            sockaddr_un address;
            const std::size_t length = ipc::makeAbstractAddress(name, address);
            // A blocking connect waits while the listener's queue is full, so the child gets
            // through its 500 rounds only as fast as the parent drains.
            if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), static_cast<socklen_t>(length)) != 0) {
                return 2;
            }
        }
        return 0;
    });
    ASSERT_GT(child, 0);
    std::optional<int> status;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60); // only against a hang
    while (!status && std::chrono::steady_clock::now() < deadline) {
        xpc->drain();
        status = test::exitStatusIfDone(child);
    }
    // The child may connect and exit between the last drain in the loop and the check of its
    // status, which leaves connections in the queue.
    xpc->drain(); // the last ones queued
    ASSERT_EQ(status, 0);
    EXPECT_EQ(xpc->peerCount(), 0u);

    const auto refusalLines = [&] {
        int lines = 0;
        std::istringstream text(log.text());
        for (std::string line; std::getline(text, line);) {
            lines += line.find("uid 65534") != std::string::npos ? 1 : 0;
        }
        return lines;
    };
    // The fixture's clock has not moved, so all 500 refusals fall into the same minute: the first
    // is logged and the other 499 are only counted.
    EXPECT_EQ(refusalLines(), 1) << log.text();
    EXPECT_NE(log.text().find("XPC: refused a peer of uid 65534"), std::string::npos);
    now += std::chrono::minutes(1);
    // No new peer is needed for the second line: a drain after the minute has passed writes the
    // sum of the refusals held back, 500 - 1 = 499.
    xpc->drain();
    EXPECT_EQ(refusalLines(), 2);
    EXPECT_NE(log.text().find("XPC: refused " + std::to_string(kConnections - 1) + " more peer(s) of uid 65534 in the "
                              "last minute"),
              std::string::npos)
        << log.text();

    // Our own peers are still taken in.
    ipc::XpcClientConnection client(serviceName);
    ipc::XpcReply reply;
    EXPECT_EQ(exchange(client, ipc::buildMessage(ipc::MessageType::Heartbeat), reply), ipc::XpcError::None);
}

struct FallbackCase {
    const char* why;
    // Null leaves the variable unset, which is a different case from any text.
    const char* value;
    bool listens;
};

class XpcFallbackVariable : public testing::TestWithParam<FallbackCase> {};

TEST_P(XpcFallbackVariable, OnlyExactlyZeroTurnsTheEndpointOff) {
    const FallbackCase& c = GetParam();
    ScopedEnv fallback("QUAVERMINT_XPC_FALLBACK", c.value);
    // The functions may be null here because the listener is never drained, so nothing calls them.
    // The variable has to be in place before this call, which decides whether there is a listener
    // at all.
    const auto xpc = DaemonXpcListener::start(uniqueName("fallback"), "/unused", nullptr, nullptr);
    EXPECT_EQ(xpc != nullptr, c.listens) << c.why;
}

INSTANTIATE_TEST_SUITE_P(Cases, XpcFallbackVariable, testing::Values(
    FallbackCase{"unset", nullptr, true},
    FallbackCase{"exactly 0", "0", false},
    FallbackCase{"00 is not 0", "00", true},
    FallbackCase{"false is not 0", "false", true},
    FallbackCase{"1", "1", true}),
    test::caseName<FallbackCase>);

TEST(DaemonXpcListenerName, ANameInUseLeavesTheServiceWithoutTheEndpoint) {
    const std::string name = uniqueName("taken");
    // Kept in a variable so that its socket holds the name during the second start; an abstract
    // name is free again once its socket is closed. The second start reports the clash by
    // returning null.
    const auto first = DaemonXpcListener::start(name, "/unused", nullptr, nullptr);
    ASSERT_TRUE(first);
    EXPECT_FALSE(DaemonXpcListener::start(name, "/unused", nullptr, nullptr));
}

} // namespace
} // namespace quavermint
