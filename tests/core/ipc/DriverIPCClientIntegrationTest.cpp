/*
 * Runs DriverIPCClient against fake services, first over the control socket and then over the XPC
 * fallback, and checks both what the client sends and the state it is left in. A test scripts the
 * fake's answer to each request, calls the client, then compares the returned records with the
 * requests and connections the fake recorded. The central concern is that a reply is never matched
 * to the wrong request: by default a missed reply costs the connection, while
 * keepConnectionWhenLate keeps it and makes the client remember what it is owed. The last tests
 * cover shared-memory rings and peers run by another user.
 */
#include "core/ipc/DriverIPCClient.h"
#include "core/ipc/Message.h"
#include "core/ipc/MessageType.h"
#include "core/ipc/Payloads.h"
#include "core/ipc/TextField.h"
#include "core/ipc/XpcListener.h"

#include "support/FakeControlServer.h"
#include "support/FakeXpcService.h"
#include "support/Eventually.h"
#include "support/ForeignUserProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <linux/magic.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quavermint::ipc {
namespace {

using test::FakeControlServer;
using test::FakeXpcService;
using Bytes = std::vector<std::uint8_t>;

template <class Record>
Record decode(const FakeControlServer::Request& request) {
    return readPayload<Record>(request.payload.data(), request.payload.size());
}

// Type 0x103 answers request type 3. Tests tell replies apart by the state value: 1 marks the
// answer meant for the current query and 7 marks a late one.
Bytes statusReply(std::uint32_t state) {
    StatusReplyPayload payload{};
    payload.state = state;
    return FakeControlServer::message(0x103, payload);
}

// A shared-memory object the size of the ring with a marker at its start.
UniqueFd makeRing(std::size_t size, std::uint32_t marker) {
    UniqueFd fd(::memfd_create("qm-test-ring", MFD_CLOEXEC));
    if (fd && ::ftruncate(fd.get(), static_cast<off_t>(size)) == 0) {
        (void)::pwrite(fd.get(), &marker, sizeof marker, 0);
    }
    return fd;
}

// Copying the bytes out avoids assuming that the address is aligned for, or holds, a 32-bit
// object.
std::uint32_t markerAt(const void* address) {
    std::uint32_t marker;
    std::memcpy(&marker, address, sizeof marker);
    return marker;
}

// Gives each test its own socket path and fake server. The members are initialised in the order
// they are declared, and each needs the one before it: the directory, then the path inside it,
// then the server on that path. Reordering them would start the server on an unset path.
class ClientOverSocket : public testing::Test {
protected:
    DriverIPCClient::Settings settings() const {
        DriverIPCClient::Settings s;
        s.controlSocketPath = path;
        // No service is started under this fresh name, so a socket test cannot pass by reaching
        // some other endpoint over XPC.
        s.xpcServiceName = FakeXpcService::uniqueName();
        return s;
    }

    // A client that keeps its connection when a reply comes late.
    DriverIPCClient::Settings keeping() const {
        DriverIPCClient::Settings s = settings();
        s.keepConnectionWhenLate = true;
        return s;
    }

    test::TempDir dir{"qm-ipc-client"};
    std::string path = (dir / "ctl").string();
    FakeControlServer server{path};
};

// --- requests and their payloads ---------------------------------------------------------------

TEST_F(ClientOverSocket, EveryRequestSendsItsFramingAndReadsItsReply) {
    // The override has to be in place before the client is constructed, because this client is
    // given no Settings and takes the socket path from its surroundings.
    test::ScopedEnv socketName("QUAVERMINT_CTL_SOCKET", path.c_str());
    DriverIPCClient client; // reads the machine-wide names, with the override
    ASSERT_TRUE(client.connect());
    EXPECT_EQ(client.lastErrno(), 0);
    EXPECT_FALSE(client.viaXpc());

    StartCaptureReplyPayload started{};
    ASSERT_TRUE(client.startCapture(48000, 2, 512, started));
    EXPECT_EQ(started.status, 0u);
    EXPECT_EQ(started.actualRate, 48000u);
    EXPECT_EQ(readTextField(started.shmName), "/qm-test-ring");
    StopCaptureReplyPayload stopped{};
    ASSERT_TRUE(client.stopCapture(stopped));
    StatusReplyPayload status{};
    ASSERT_TRUE(client.queryStatus(status));
    EXPECT_EQ(status.permissionOk, 1u);
    ClientHelloReplyPayload hello{};
    ASSERT_TRUE(client.sendClientHello(ClientType::TrayApp, 1, 3, 0, "Quavermint", hello));
    EXPECT_EQ(hello.serviceMinor, 3u);
    EXPECT_EQ(hello.capabilities, 3u);
    ASSERT_TRUE(client.setFeedbackProtectionEnabled(true));
    ASSERT_TRUE(client.setCaptureSource(false, {}, {}, false, true));
    ASSERT_TRUE(client.setLevelCompensationEnabled(false));
    ASSERT_TRUE(client.heartbeat());

    const auto requests = server.requests();
    struct Sent {
        std::uint32_t type;
        std::size_t bytesOnWire;
    };
    // Sizes include the 16-byte header, in the order of the calls above. Requests without a
    // payload (2, 3 and 4) are therefore 16 bytes, the two on/off requests (5 and 8) are 16 + 4 =
    // 20, and a start request is 16 + 220 = 236. A changed record layout shows up here as a
    // different size.
    const std::vector<Sent> expected = {{1, 236}, {2, 16}, {3, 16}, {6, 96}, {5, 20}, {11, 156}, {8, 20}, {4, 16}};
    ASSERT_EQ(requests.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(requests[i].header.type, expected[i].type) << i;
        EXPECT_EQ(kHeaderSize + requests[i].header.payloadLength, expected[i].bytesOnWire) << i;
    }
    // Indexes follow the call order: 4 is the feedback protection request sent with true, 6 is the
    // level compensation request sent with false.
    EXPECT_EQ(decode<EnablePayload>(requests[4]).enabled, 1u);
    EXPECT_EQ(decode<EnablePayload>(requests[6]).enabled, 0u);
    EXPECT_EQ(decode<SetCaptureSourcePayload>(requests[5]).changed, 1u);
    EXPECT_EQ(server.connectionsAccepted(), 1);
}

TEST_F(ClientOverSocket, StartCaptureCutsTheExcludeListTo16) {
    DriverIPCClient client(settings());
    ASSERT_TRUE(client.connect());
    std::vector<std::uint32_t> excluded;
    // Twenty pids, 100 to 119, against a limit of 16: the first sixteen are kept, so the last one
    // sent is 115 and pids 116 to 119 are dropped without failing the call.
    for (std::uint32_t pid = 100; pid < 120; ++pid) {
        excluded.push_back(pid);
    }
    StartCaptureReplyPayload reply{};
    // The 70-character host name is cut to 63 characters, and the three application pids fit
    // whole.
    ASSERT_TRUE(client.startCapture(44100, 2, 256, reply, excluded, std::string(70, 'h'), true, {7, 8, 9}));
    ASSERT_TRUE(client.startCapture(0, 2, 256, reply));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const auto full = decode<StartCaptureRequestPayload>(requests[0]);
    EXPECT_EQ(full.sampleRate, 44100u);
    EXPECT_EQ(full.bufferFrames, 256u);
    EXPECT_EQ(full.excludePidCount, 16u);
    // The single excludePid field repeats the first entry of the list, and is 0 when the list is
    // empty, as the second request shows.
    EXPECT_EQ(full.excludePid, 100u);
    EXPECT_EQ(full.excludePids[15], 115u);
    EXPECT_EQ(readTextField(full.hostName), std::string(63, 'h'));
    EXPECT_EQ(full.mode, 1u);
    EXPECT_EQ(full.appPidCount, 3u);
    EXPECT_EQ(full.appPids[2], 9u);

    const auto empty = decode<StartCaptureRequestPayload>(requests[1]);
    EXPECT_EQ(empty.excludePid, 0u);
    EXPECT_EQ(empty.excludePidCount, 0u);
    EXPECT_EQ(empty.mode, 0u);
    EXPECT_EQ(readTextField(empty.hostName), "");
}

struct ModeCase {
    const char* why;
    bool chosenApps;
    bool inputDevice;
    std::uint32_t mode;
};

// Combines the socket fixture with a parameter, so each case gets a fresh server and its request
// is the first one recorded.
class StartCaptureMode : public ClientOverSocket, public testing::WithParamInterface<ModeCase> {};

// Mode is 2 whenever the input device flag is set, otherwise 1 for chosen applications and 0 for
// system audio. The start request carries its application pids in each of these modes, unlike
// setCaptureSource, which leaves them out unless the mode is chosen applications.
TEST_P(StartCaptureMode, InputWinsOverChosenAppsAndAppPidsAlwaysTravel) {
    const ModeCase& c = GetParam();
    DriverIPCClient client(settings());
    ASSERT_TRUE(client.connect());
    StartCaptureReplyPayload reply{};
    ASSERT_TRUE(client.startCapture(48000, 2, 512, reply, {}, "Live", c.chosenApps, {42}, c.inputDevice));
    const auto sent = decode<StartCaptureRequestPayload>(server.requests().at(0));
    EXPECT_EQ(sent.mode, c.mode) << c.why;
    EXPECT_EQ(sent.appPidCount, 1u) << c.why;
}

INSTANTIATE_TEST_SUITE_P(Cases, StartCaptureMode, testing::Values(
    ModeCase{"system audio", false, false, 0},
    ModeCase{"chosen applications", true, false, 1},
    ModeCase{"input device", false, true, 2},
    ModeCase{"both flags: input device", true, true, 2}));

// The wire carries attenuation in thousandths, which is (1 - gain) * 1000 with the gain first held
// between 0 and 1. So 1.0 gives 0, 0.5 gives 500, -1.0 is treated as silence and gives 1000, and
// 2.0 is treated as full level and gives 0.
TEST_F(ClientOverSocket, SetCaptureSourceEncodesGainsAsAttenuation) {
    DriverIPCClient client(settings());
    ASSERT_TRUE(client.connect());
    ASSERT_TRUE(client.setCaptureSource(true, {11, 12, 13, 14}, {1.0f, 0.5f, -1.0f, 2.0f}, false, true));
    // Three pids but one gain: 0.25 becomes 750 for the first, and the other two get attenuation
    // 0. The gain list may therefore be shorter than the pid list.
    ASSERT_TRUE(client.setCaptureSource(true, {21, 22, 23}, {0.25f}, false, false));

    const auto requests = server.requests();
    const auto four = decode<SetCaptureSourcePayload>(requests.at(0));
    EXPECT_EQ(four.mode, 1u);
    EXPECT_EQ(four.count, 4u);
    EXPECT_EQ(four.pids[3], 14u);
    EXPECT_EQ(std::vector<std::uint32_t>(four.attenuations, four.attenuations + 4),
              (std::vector<std::uint32_t>{0, 500, 1000, 0}));
    EXPECT_EQ(four.changed, 1u);

    const auto shortGains = decode<SetCaptureSourcePayload>(requests.at(1));
    EXPECT_EQ(std::vector<std::uint32_t>(shortGains.attenuations, shortGains.attenuations + 3),
              (std::vector<std::uint32_t>{750, 0, 0}))
        << "a missing gain counts as full level";
    EXPECT_EQ(shortGains.changed, 0u);
}

TEST_F(ClientOverSocket, SetCaptureSourceSendsPidsOnlyForChosenApps) {
    DriverIPCClient client(settings());
    ASSERT_TRUE(client.connect());
    // Twenty copies of the same pid. The chosen-applications request still reports 16, so the list
    // is cut by length and duplicates are not merged.
    std::vector<std::uint32_t> many(20, 5);
    // The input flag beats the chosen-applications flag here as well, giving mode 2, and the count
    // and the pid slots are then left at zero.
    ASSERT_TRUE(client.setCaptureSource(true, many, {}, true, false));  // input mode
    ASSERT_TRUE(client.setCaptureSource(false, many, {}, false, false)); // system mode
    ASSERT_TRUE(client.setCaptureSource(true, many, {}, false, false));  // chosen: cut to 16

    const auto requests = server.requests();
    const auto input = decode<SetCaptureSourcePayload>(requests.at(0));
    EXPECT_EQ(input.mode, 2u);
    EXPECT_EQ(input.count, 0u);
    EXPECT_EQ(input.pids[0], 0u);
    const auto system = decode<SetCaptureSourcePayload>(requests.at(1));
    EXPECT_EQ(system.mode, 0u);
    EXPECT_EQ(system.count, 0u);
    const auto chosen = decode<SetCaptureSourcePayload>(requests.at(2));
    EXPECT_EQ(chosen.count, 16u);
}

TEST_F(ClientOverSocket, ClientHelloCarriesVersionAndCutName) {
    DriverIPCClient client(settings());
    ASSERT_TRUE(client.connect());
    ClientHelloReplyPayload reply{};
    ASSERT_TRUE(client.sendClientHello(ClientType::Plugin, 1, 2, 9, std::string(80, 'n').c_str(), reply));
    // A null name is allowed and travels as an empty text field. The 80-character name above is
    // cut to 63 characters like the host name.
    ASSERT_TRUE(client.sendClientHello(ClientType::TrayApp, 1, 3, 0, nullptr, reply));
    const auto requests = server.requests();
    const auto plugin = decode<ClientHelloPayload>(requests.at(0));
    EXPECT_EQ(plugin.clientType, 1u);
    EXPECT_EQ(plugin.versionMinor, 2u);
    EXPECT_EQ(plugin.versionPatch, 9u);
    EXPECT_EQ(readTextField(plugin.name), std::string(63, 'n'));
    EXPECT_EQ(readTextField(decode<ClientHelloPayload>(requests.at(1)).name), "");
}

// --- keeping the reply stream in step ----------------------------------------------------------

TEST_F(ClientOverSocket, SilenceTimesOutDropsTheConnectionAndNoLateReplyIsTaken) {
    int queries = 0;
    server.setScript([&](const FakeControlServer::Request& request) -> std::vector<Bytes> {
        // The type is tested first, so queries counts status requests and nothing else.
        if (request.header.type == 3 && ++queries == 1) {
            return {}; // the first query goes unanswered
        }
        return {statusReply(1)};
    });
    DriverIPCClient client(settings());
    EXPECT_EQ(DriverIPCClient::Settings::fromEnvironment().replyTimeoutMs, 500);
    ASSERT_TRUE(client.connect());

    StatusReplyPayload status{};
    // A value no script sends, so any write to the record by the failed query would show.
    status.state = 99;
    EXPECT_FALSE(client.queryStatus(status));
    EXPECT_EQ(status.state, 99u) << "a failed request leaves the caller's record alone";
    EXPECT_FALSE(client.isConnected());

    server.push(statusReply(7)); // the late answer to the first query: its connection is gone
    // No connect() is needed here: after a time-out the client opens a new connection as part of
    // the next request. Contrast ServiceGoneDisconnectsAndRequestsStayOffline, where the user has
    // to reconnect.
    ASSERT_TRUE(client.queryStatus(status));
    EXPECT_EQ(status.state, 1u);
    EXPECT_EQ(server.connectionsAccepted(), 2) << "the next request connected again";
    EXPECT_TRUE(client.isConnected());
}

// A service that stalls (paused, swapping) answers late: the client keeps the connection, so the
// service keeps what the client asked of it, and the late answer is never taken for a later one.
TEST_F(ClientOverSocket, KeepingTheConnectionALateReplyIsDiscardedNotTakenForTheNext) {
    int queries = 0;
    server.setScript([&](const FakeControlServer::Request& request) -> std::vector<Bytes> {
        if (request.header.type == 3 && ++queries == 1) {
            return {}; // the first query goes unanswered
        }
        return {statusReply(1)};
    });
    DriverIPCClient client(keeping());
    ASSERT_TRUE(client.connect());

    StatusReplyPayload status{};
    status.state = 99;
    EXPECT_FALSE(client.queryStatus(status));
    EXPECT_EQ(status.state, 99u) << "a failed request leaves the caller's record alone";
    EXPECT_TRUE(client.isConnected()) << "a late service is no lost service";

    // This puts the late 7 into the stream ahead of the second query's 1. Both are type 0x103, so
    // the type cannot separate them; the client has to remember that one reply is owed, discard
    // the 7 and return the 1.
    server.push(statusReply(7)); // the late answer to the first query
    ASSERT_TRUE(client.queryStatus(status));
    EXPECT_EQ(status.state, 1u) << "the second query's own answer, not the late one";
    EXPECT_EQ(server.connectionsAccepted(), 1) << "the same connection throughout";
    EXPECT_EQ(server.requests().size(), 2u);
    NotificationEnvelope envelope{};
    EXPECT_FALSE(client.checkNotification(envelope)) << "the late answer is gone, not queued";
}

// While the service stays silent, requests go on (each owing its reply) up to the most that may be
// owed; later ones fail within their own time-out without being sent, so requests never pile up
// in front of a stalled service. Once it catches up, every late reply is discarded in order.
TEST_F(ClientOverSocket, KeepingTheConnectionAStalledServiceIsSentAtMostTheOwedRequestsAndCaughtUpInOrder) {
    // Atomic because the test clears it while the server's script may be reading it.
    std::atomic<bool> stalled{true};
    server.setScript([&](const FakeControlServer::Request& request) -> std::vector<Bytes> {
        if (stalled) {
            return {};
        }
        return {statusReply(1)};
    });
    DriverIPCClient::Settings s = keeping();
    s.replyTimeoutMs = 100;
    DriverIPCClient client(s);
    ASSERT_TRUE(client.connect());
    StatusReplyPayload status{};
    // The first kMaxOwedReplies queries are sent and each times out after 100 ms, leaving one
    // reply owed apiece. The last three find the limit reached and fail unsent. The connection has
    // to survive the whole loop, so the default patience must be longer than these waits together.
    for (std::size_t i = 0; i < DriverIPCClient::kMaxOwedReplies + 3; ++i) {
        EXPECT_FALSE(client.queryStatus(status));
    }
    EXPECT_TRUE(client.isConnected());
    EXPECT_EQ(server.requests().size(), DriverIPCClient::kMaxOwedReplies) << "the rest were never sent";

    // The late replies are pushed before stalled is cleared, so they all lie in the stream ahead
    // of the new query's answer. With the order reversed, the 1 could arrive among them and the
    // count of owed replies would no longer line up.
    for (std::size_t i = 0; i < DriverIPCClient::kMaxOwedReplies; ++i) {
        server.push(statusReply(7)); // the service resumes and answers what it was sent
    }
    stalled = false;
    ASSERT_TRUE(client.queryStatus(status));
    EXPECT_EQ(status.state, 1u) << "its own answer, not one of the late ones";
    EXPECT_EQ(server.connectionsAccepted(), 1);
    NotificationEnvelope envelope{};
    EXPECT_FALSE(client.checkNotification(envelope));
}

// A service of an older version leaves a request it does not know (the hello) unanswered: the
// reply to the next request shows the hello's will never come, and the stream stays in step.
TEST_F(ClientOverSocket, KeepingTheConnectionARequestTheServiceNeverAnswersIsPassedOverByTheNextReply) {
    server.setScript([](const FakeControlServer::Request& request) -> std::vector<Bytes> {
        if (request.header.type == 6) {
            return {};
        }
        return FakeControlServer::standardReply(request);
    });
    DriverIPCClient::Settings s = keeping();
    s.replyTimeoutMs = 200;
    DriverIPCClient client(s);
    ASSERT_TRUE(client.connect());
    ClientHelloReplyPayload hello{};
    // The hello times out after 200 ms and leaves a reply owed, which this service is never going
    // to send.
    EXPECT_FALSE(client.sendClientHello(ClientType::Plugin, 1, 3, 0, "plug-in", hello));
    StartCaptureReplyPayload started{};
    // The answer that arrives has type 0x101, while the hello's would have been 0x106. Since
    // replies come in request order, the client can give up the older debt and accept this one.
    // This works because the types differ; two status queries could not be told apart that way.
    ASSERT_TRUE(client.startCapture(48000, 2, 512, started));
    EXPECT_EQ(started.actualRate, 48000u);
    StatusReplyPayload status{};
    // A further request proves that nothing is still counted as owed; otherwise this reply would
    // be discarded as a late one.
    EXPECT_TRUE(client.queryStatus(status));
    EXPECT_EQ(server.connectionsAccepted(), 1);
}

// A reply that stays away past the patience (a service that will never answer it) costs the
// connection, and the next request gets back in step on a new one.
TEST_F(ClientOverSocket, KeepingTheConnectionALateReplyThatNeverComesDropsItAfterThePatience) {
    int queries = 0;
    server.setScript([&](const FakeControlServer::Request& request) -> std::vector<Bytes> {
        if (request.header.type == 3 && ++queries == 1) {
            return {};
        }
        return {statusReply(1)};
    });
    DriverIPCClient::Settings s = keeping();
    s.replyTimeoutMs = 100;
    s.lateReplyPatienceMs = 600;
    DriverIPCClient client(s);
    ASSERT_TRUE(client.connect());
    StatusReplyPayload status{};
    EXPECT_FALSE(client.queryStatus(status)); // owes its reply from here on
    // Taken after the first query has failed, so the 600 ms checked below do not include that
    // query's own 100 ms time-out.
    const auto owedSince = std::chrono::steady_clock::now();
    // The limit of 100 rounds ends the test with a failure, instead of a hang, if the connection
    // is never given up.
    for (int i = 0; i < 100 && client.isConnected(); ++i) {
        EXPECT_FALSE(client.queryStatus(status));
    }
    EXPECT_FALSE(client.isConnected());
    EXPECT_GE(std::chrono::steady_clock::now() - owedSince, std::chrono::milliseconds(600))
        << "the connection is kept for the whole patience";

    ASSERT_TRUE(client.queryStatus(status));
    EXPECT_EQ(status.state, 1u);
    EXPECT_EQ(server.connectionsAccepted(), 2);
}

// Between requests the user reads notifications; a late reply met there is discarded too.
TEST_F(ClientOverSocket, KeepingTheConnectionALateReplyAmongNotificationsIsDiscarded) {
    int queries = 0;
    server.setScript([&](const FakeControlServer::Request& request) -> std::vector<Bytes> {
        if (request.header.type == 3 && ++queries == 1) {
            return {};
        }
        return {statusReply(1)};
    });
    DriverIPCClient client(keeping());
    ASSERT_TRUE(client.connect());
    StatusReplyPayload status{};
    EXPECT_FALSE(client.queryStatus(status));

    // The late reply is pushed first, so checkNotification has to get past the 0x103 message to
    // reach the 0x202 one.
    server.push(statusReply(7));
    server.push(FakeControlServer::message(0x202, CaptureStateNotification{1, 0, 48000, 2}));
    NotificationEnvelope envelope{};
    // Polled, because a single call need not find the notification ready behind the late reply.
    ASSERT_TRUE(test::eventually([&] { return client.checkNotification(envelope); }, std::chrono::seconds(5)));
    EXPECT_EQ(envelope.type, 0x202u);
    EXPECT_TRUE(client.isConnected());
    ASSERT_TRUE(client.queryStatus(status));
    EXPECT_EQ(status.state, 1u);
    EXPECT_EQ(server.connectionsAccepted(), 1);
}

TEST_F(ClientOverSocket, NotificationDuringARequestIsQueuedNotLost) {
    server.setScript([](const FakeControlServer::Request& request) -> std::vector<Bytes> {
        if (request.header.type != 3) {
            return FakeControlServer::standardReply(request);
        }
        CaptureStoppedNotification stopped{2, {}};
        writeTextField(stopped.text, "Recording stopped: the app you were recording is no longer playing audio.");
        const SourceUnavailableNotification unavailable{3, 1};
        // Both notifications precede the reply, so queryStatus must read and store two messages
        // before it finds its own answer. checkNotification then returns them in the order they
        // arrived: 0x201, then 0x204.
        return {FakeControlServer::message(0x201, stopped), FakeControlServer::message(0x204, unavailable),
                statusReply(1)};
    });
    DriverIPCClient client(settings());
    ASSERT_TRUE(client.connect());

    StatusReplyPayload status{};
    ASSERT_TRUE(client.queryStatus(status));
    EXPECT_EQ(status.state, 1u);

    NotificationEnvelope envelope{};
    ASSERT_TRUE(client.checkNotification(envelope));
    EXPECT_EQ(envelope.type, 0x201u);
    // The length is that of the whole record with its fixed-size text field, and does not depend
    // on how long the sentence is.
    EXPECT_EQ(envelope.length, 196u);
    const auto stopped = readPayload<CaptureStoppedNotification>(envelope.payload, envelope.length);
    EXPECT_EQ(stopped.code, 2u);
    EXPECT_EQ(readTextField(stopped.text),
              "Recording stopped: the app you were recording is no longer playing audio.");
    ASSERT_TRUE(client.checkNotification(envelope));
    EXPECT_EQ(envelope.type, 0x204u);
    EXPECT_EQ(readPayload<SourceUnavailableNotification>(envelope.payload, envelope.length).chosenCount, 3u);
    EXPECT_FALSE(client.checkNotification(envelope));
    EXPECT_TRUE(client.isConnected());
    EXPECT_EQ(server.connectionsAccepted(), 1);
}

TEST_F(ClientOverSocket, NotificationBetweenRequestsIsReadWithoutWaiting) {
    DriverIPCClient client(settings());
    ASSERT_TRUE(client.connect());
    ASSERT_TRUE(client.heartbeat()); // the server has accepted us
    NotificationEnvelope envelope{};
    EXPECT_FALSE(client.checkNotification(envelope));

    server.push(FakeControlServer::message(0x202, CaptureStateNotification{1, 0, 48000, 2}));
    // Called once, without polling, so the pushed message must already be readable when push
    // returns.
    ASSERT_TRUE(client.checkNotification(envelope));
    EXPECT_EQ(envelope.type, 0x202u);
    EXPECT_EQ(readPayload<CaptureStateNotification>(envelope.payload, envelope.length).sampleRate, 48000u);
    EXPECT_FALSE(client.checkNotification(envelope));
    EXPECT_TRUE(client.isConnected());
}

// One malformed or misplaced answer to the first query, given as raw bytes so that a case can
// break the framing itself.
struct OutOfStepCase {
    const char* why;
    Bytes answer;
};

class ReplyOutOfStep : public ClientOverSocket, public testing::WithParamInterface<OutOfStepCase> {};

// Once the framing or the reply type is wrong, the client cannot know where the next message
// starts or which request it belongs to. Dropping the connection discards whatever remains in the
// stream, and the second query starts afresh on a new one.
TEST_P(ReplyOutOfStep, FailsDropsAndTheNextRequestReconnects) {
    const OutOfStepCase& c = GetParam();
    int queries = 0;
    server.setScript([&](const FakeControlServer::Request& request) -> std::vector<Bytes> {
        if (request.header.type == 3 && ++queries == 1) {
            return {c.answer};
        }
        return {statusReply(1)};
    });
    DriverIPCClient client(settings());
    ASSERT_TRUE(client.connect());
    StatusReplyPayload status{};
    EXPECT_FALSE(client.queryStatus(status)) << c.why;
    EXPECT_FALSE(client.isConnected()) << c.why;
    ASSERT_TRUE(client.queryStatus(status)) << c.why;
    EXPECT_EQ(status.state, 1u) << c.why;
    EXPECT_EQ(server.connectionsAccepted(), 2) << c.why;
}

// A 16-byte header followed by the 8 payload bytes it announces. If the client rejected the header
// but kept the connection, those 8 bytes would be read as the start of the next header.
Bytes badMagicWithPayload() {
    MessageHeader header{0xDEADBEEF, 1, 0x103, 8};
    Bytes bytes(reinterpret_cast<const std::uint8_t*>(&header), reinterpret_cast<const std::uint8_t*>(&header) + 16);
    bytes.insert(bytes.end(), 8, 0);
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplyOutOfStep, testing::Values(
    OutOfStepCase{"bad magic, payload left in the stream", badMagicWithPayload()},
    OutOfStepCase{"header announcing 241 bytes", [] {
        // The header is otherwise well formed and none of the 241 announced bytes follow it.
        MessageHeader header = makeHeader(0x103, 241);
        return Bytes(reinterpret_cast<const std::uint8_t*>(&header), reinterpret_cast<const std::uint8_t*>(&header) + 16);
    }()},
    OutOfStepCase{"a reply to another request", FakeControlServer::message(0x102, StopCaptureReplyPayload{0})}));

TEST_F(ClientOverSocket, StatusReplyTooShortIsNeverReadAsOk) {
    // The script reads this through a reference, so assigning it between calls changes the next
    // start reply. While it is empty, start requests get the standard reply.
    std::optional<Bytes> startAnswer;
    server.setScript([&](const FakeControlServer::Request& request) -> std::vector<Bytes> {
        if (request.header.type == 1 && startAnswer) {
            return {*startAnswer};
        }
        if (request.header.type == 2) {
            return {FakeControlServer::message(0x102)};
        }
        return FakeControlServer::standardReply(request);
    });
    DriverIPCClient client(settings());
    ASSERT_TRUE(client.connect());

    StartCaptureReplyPayload reply{};
    // Seeded with a non-zero value because 0 is the status of a successful start. If a reply
    // without a status were padded with zeros and accepted, a missing answer would read as
    // success.
    reply.status = 6;
    startAnswer = FakeControlServer::message(0x101);
    EXPECT_FALSE(client.startCapture(48000, 2, 512, reply)) << "no payload: no status";
    EXPECT_EQ(reply.status, 6u);
    // Two bytes, half of the four-byte status. The request must fail even though part of the field
    // is there.
    const std::uint16_t half = 0;
    startAnswer = FakeControlServer::message(0x101, half);
    EXPECT_FALSE(client.startCapture(48000, 2, 512, reply)) << "two bytes: still no status";
    StopCaptureReplyPayload stopped{5};
    EXPECT_FALSE(client.stopCapture(stopped));
    EXPECT_EQ(stopped.status, 5u);

    // Eight bytes: status 8 and rate 44100, with no shared-memory name after them. The call
    // returns true although the status is not 0, because the return value tells that a reply with
    // a status arrived. Callers must look at the status to learn whether capture started.
    const std::uint32_t statusAndRate[2] = {8, 44100};
    startAnswer = FakeControlServer::message(0x101, statusAndRate);
    ASSERT_TRUE(client.startCapture(48000, 2, 512, reply)) << "a short reply with its status is fine";
    EXPECT_EQ(reply.status, 8u);
    EXPECT_EQ(reply.actualRate, 44100u);
    EXPECT_EQ(readTextField(reply.shmName), "") << "the rest reads as zeros";
    EXPECT_TRUE(client.isConnected()) << "short replies are well-formed: the stream stays in step";
}

// A connection closed by the service is treated differently from one the client drops after a
// time-out or a bad reply: later requests fail at once and do not reconnect by themselves, so the
// count of accepted connections stays at 1 until connect() is called.
TEST_F(ClientOverSocket, ServiceGoneDisconnectsAndRequestsStayOffline) {
    DriverIPCClient client(settings());
    ASSERT_TRUE(client.connect());
    ASSERT_TRUE(client.heartbeat());
    server.dropClients();

    // The client learns of the loss through this request; nothing is asked of it between
    // dropClients and here.
    EXPECT_FALSE(client.heartbeat());
    EXPECT_FALSE(client.isConnected());
    EXPECT_FALSE(client.heartbeat()) << "a request on a disconnected client sends nothing";
    EXPECT_EQ(server.connectionsAccepted(), 1);

    ASSERT_TRUE(client.connect()) << "the user reconnects";
    EXPECT_TRUE(client.heartbeat());
    EXPECT_EQ(server.connectionsAccepted(), 2);
}

TEST_F(ClientOverSocket, ConnectTwiceKeepsTheConnectionAndDisconnectIsRepeatable) {
    DriverIPCClient client(settings());
    ASSERT_TRUE(client.connect());
    const int fd = client.fd();
    // A second connect() succeeds and leaves the open connection alone. Comparing descriptors
    // shows it was not closed and replaced.
    ASSERT_TRUE(client.connect());
    EXPECT_EQ(client.fd(), fd);
    client.disconnect();
    client.disconnect();
    EXPECT_FALSE(client.isConnected());
    EXPECT_EQ(client.fd(), -1);
}

// --- connecting and the XPC fallback -----------------------------------------------------------

TEST(ClientConnect, NoServiceFailsWithEnoentAndNeverTriesXpc) {
    test::TempDir dir;
    // This service is running and its name is given to the client, so zero accepted peers means
    // the fallback was not attempted, rather than attempted in vain.
    FakeXpcService xpc(FakeXpcService::uniqueName());
    DriverIPCClient::Settings settings;
    settings.controlSocketPath = (dir / "absent").string();
    settings.xpcServiceName = xpc.name();
    DriverIPCClient client(settings);
    // Cleared so that an ENOENT left by an earlier call cannot satisfy the check. errno must also
    // be read straight after connect(), before another call can change it.
    errno = 0;
    EXPECT_FALSE(client.connect());
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(client.lastErrno(), ENOENT);
    EXPECT_FALSE(client.isConnected());
    EXPECT_EQ(xpc.peersAccepted(), 0);
}

struct FallbackCase {
    const char* why;
    int socketError;
    const char* fallbackEnv; // nullptr: unset
    bool triesXpc;
};

class XpcFallback : public testing::TestWithParam<FallbackCase> {};

TEST_P(XpcFallback, TakenOnlyForSandboxRefusalsAndNeverWhenSwitchedOff) {
    const FallbackCase& c = GetParam();
    test::ScopedEnv env("QUAVERMINT_XPC_FALLBACK", c.fallbackEnv);
    FakeXpcService xpc(FakeXpcService::uniqueName());
    DriverIPCClient::Settings settings;
    settings.controlSocketPath = "/nonexistent/qm-ctl";
    settings.xpcServiceName = xpc.name();
    // Replaces the real socket connect: it returns -1 and leaves the reason in errno, which is
    // what the client's choice of fallback depends on.
    settings.connectSocket = [&](const std::string&) {
        errno = c.socketError;
        return -1;
    };
    DriverIPCClient client(settings);

    EXPECT_EQ(client.connect(), c.triesXpc) << c.why;
    EXPECT_EQ(client.viaXpc(), c.triesXpc) << c.why;
    EXPECT_EQ(xpc.peersAccepted(), c.triesXpc ? 1 : 0) << c.why;
    // After a successful fallback the socket error is cleared to 0; when the fallback is not
    // taken, the original error is what the caller sees.
    EXPECT_EQ(client.lastErrno(), c.triesXpc ? 0 : c.socketError) << c.why;
    if (c.triesXpc) {
        ASSERT_TRUE(xpc.waitForRequests(1));
        EXPECT_EQ(xpc.requests().front().header.type, 4u) << "a heartbeat verifies the new connection";
    }
}

// EACCES and EPERM, the errors of a forbidden connect, lead to XPC. ENOENT and ECONNREFUSED mean
// that no service is listening, and do not. The variable switches the fallback off when it is
// exactly "0"; "00" and an empty value leave it on.
INSTANTIATE_TEST_SUITE_P(Cases, XpcFallback, testing::Values(
    FallbackCase{"EACCES", EACCES, nullptr, true},
    FallbackCase{"EPERM", EPERM, nullptr, true},
    FallbackCase{"EPERM, fallback exactly 0", EPERM, "0", false},
    FallbackCase{"EACCES, fallback exactly 0", EACCES, "0", false},
    FallbackCase{"EPERM, fallback 00", EPERM, "00", true},
    FallbackCase{"EPERM, fallback empty", EPERM, "", true},
    FallbackCase{"ENOENT: service not running", ENOENT, nullptr, false},
    FallbackCase{"ECONNREFUSED: stale socket", ECONNREFUSED, nullptr, false}));

// Makes the socket connect fail with EPERM, so that connect() goes through XPC to the fake
// service. The 200 ms time-out keeps the tests with unanswered requests short.
class ClientOverXpc : public testing::Test {
protected:
    void SetUp() override {
        settings.controlSocketPath = "/nonexistent/qm-ctl";
        settings.xpcServiceName = xpc.name();
        settings.replyTimeoutMs = 200;
        settings.connectSocket = [](const std::string&) {
            errno = EPERM;
            return -1;
        };
    }

    // Unsets the variable for the length of the test, so a value set on the machine cannot switch
    // the fallback off.
    test::ScopedEnv fallbackOn{"QUAVERMINT_XPC_FALLBACK", nullptr};
    FakeXpcService xpc{FakeXpcService::uniqueName()};
    DriverIPCClient::Settings settings;
};

TEST_F(ClientOverXpc, RequestsWorkAndNotificationsNeverArrive) {
    DriverIPCClient client(settings);
    ASSERT_TRUE(client.connect());
    StatusReplyPayload status{};
    ASSERT_TRUE(client.queryStatus(status));
    EXPECT_EQ(status.sampleRate, 48000u);
    ClientHelloReplyPayload hello{};
    ASSERT_TRUE(client.sendClientHello(ClientType::Plugin, 1, 3, 0, "Reaper", hello));
    EXPECT_EQ(hello.serviceMajor, 1u);
    NotificationEnvelope envelope{};
    EXPECT_FALSE(client.checkNotification(envelope));
    // Over XPC there is no socket, so fd() stays at -1 even while the client is connected. Code
    // that waits on the descriptor must allow for that.
    EXPECT_EQ(client.fd(), -1);
}

// Opening the XPC connection is not enough: connect() succeeds when its heartbeat is answered. If
// it is not, the client reports the EPERM of the socket attempt, not an error of the fallback.
TEST_F(ClientOverXpc, UnansweredHeartbeatMeansNotConnected) {
    xpc.setScript([](const FakeXpcService::Request&) {
        FakeXpcService::Answer answer;
        answer.send = false;
        return answer;
    });
    DriverIPCClient client(settings);
    EXPECT_FALSE(client.connect());
    EXPECT_FALSE(client.viaXpc());
    EXPECT_FALSE(client.isConnected());
    EXPECT_EQ(client.lastErrno(), EPERM);
}

TEST_F(ClientOverXpc, ReplyWithoutAReplyMessageFailsTheRequest) {
    xpc.setScript([](const FakeXpcService::Request& request) {
        FakeXpcService::Answer answer = FakeXpcService::standardAnswer(request);
        if (request.header.type == 3) {
            // The service does answer, but without a message inside. The query fails, yet the
            // connection stays, whereas a wrong reply on the socket drops it.
            answer.reply.reset(); // as for a type without a handler
        }
        return answer;
    });
    DriverIPCClient client(settings);
    ASSERT_TRUE(client.connect());
    StatusReplyPayload status{};
    EXPECT_FALSE(client.queryStatus(status));
    EXPECT_TRUE(client.isConnected()) << "XPC failures never disconnect";
}

// The second query receives two answers, first the stale 7 and then its own 1. Both have type
// 0x103, so the client cannot go by type alone. The single accepted peer shows that it did not
// reconnect to get back in step.
TEST_F(ClientOverXpc, LateReplyIsRecognisedAndDropped) {
    int queries = 0;
    xpc.setScript([&](const FakeXpcService::Request& request) {
        FakeXpcService::Answer answer = FakeXpcService::standardAnswer(request);
        if (request.header.type == 3) {
            ++queries;
            answer.send = queries != 1;               // the first query goes unanswered
            answer.reply = statusReply(1);
            if (queries == 2) {
                answer.staleReplyFirst = statusReply(7); // ... and its answer turns up late
            }
        }
        return answer;
    });
    DriverIPCClient client(settings);
    ASSERT_TRUE(client.connect());
    StatusReplyPayload status{};
    EXPECT_FALSE(client.queryStatus(status));
    EXPECT_TRUE(client.isConnected());
    ASSERT_TRUE(client.queryStatus(status));
    EXPECT_EQ(status.state, 1u);
    EXPECT_EQ(xpc.peersAccepted(), 1);
}

TEST_F(ClientOverXpc, RingIsHandedOverCheckedMappedAndKeptUntilDisconnect) {
    // The script hands out the raw descriptors of these two rings, so both must stay open until
    // the test has finished with the client.
    UniqueFd first = makeRing(kSharedRingBytes, 0x11111111);
    UniqueFd second = makeRing(kSharedRingBytes, 0x22222222);
    int starts = 0;
    xpc.setScript([&](const FakeXpcService::Request& request) {
        FakeXpcService::Answer answer = FakeXpcService::standardAnswer(request);
        if (request.header.type == 1) {
            answer.ringFd = ++starts == 1 ? first.get() : second.get();
        }
        return answer;
    });
    DriverIPCClient client(settings);
    ASSERT_TRUE(client.connect());
    EXPECT_EQ(client.ringAddress(), nullptr);

    StartCaptureReplyPayload reply{};
    ASSERT_TRUE(client.startCapture(48000, 2, 512, reply));
    ASSERT_NE(client.ringAddress(), nullptr);
    EXPECT_EQ(client.ringLength(), kSharedRingBytes);
    EXPECT_EQ(markerAt(client.ringAddress()), 0x11111111u);

    // The mapping is shared with the service's object: a reader's stamp is seen on the other side.
    const std::uint32_t stamp = 0x5151;
    // Written at offset 64, clear of the marker at the start. Reading the value back through the
    // service's descriptor shows that the mapping is shared; with a private one the file would
    // still hold 0 there.
    std::memcpy(static_cast<std::uint8_t*>(client.ringAddress()) + 64, &stamp, sizeof stamp);
    std::uint32_t seen = 0;
    ASSERT_EQ(::pread(first.get(), &seen, sizeof seen, 64), static_cast<ssize_t>(sizeof seen));
    EXPECT_EQ(seen, stamp);

    void* const mapped = client.ringAddress();
    // This start brings the second ring, which the client must not switch to, since readers may
    // still hold the first address. The marker is checked as well as the address, because a new
    // mapping could land in the same place.
    ASSERT_TRUE(client.startCapture(48000, 2, 512, reply));
    EXPECT_EQ(client.ringAddress(), mapped) << "the first ring stays";
    EXPECT_EQ(markerAt(client.ringAddress()), 0x11111111u);

    client.disconnect();
    EXPECT_EQ(client.ringAddress(), nullptr);
    EXPECT_EQ(client.ringLength(), 0u);
}

// The ring is built by a function that runs inside the test, because some cases need rights or a
// file system the machine may lack. An empty descriptor means the case could not be set up and is
// skipped.
struct BadRingCase {
    const char* why;
    std::function<UniqueFd()> make;
};

class RingRefused : public testing::TestWithParam<BadRingCase> {};

// Refusing the ring does not fail the request: startCapture returns true, and a null ringAddress()
// is how the caller learns that no ring was mapped.
TEST_P(RingRefused, IsNeverMappedButTheReplyStillCounts) {
    const BadRingCase& c = GetParam();
    UniqueFd ring = c.make();
    if (!ring) {
        GTEST_SKIP() << c.why << ": cannot be staged here";
    }
    FakeXpcService xpc(FakeXpcService::uniqueName());
    xpc.setScript([&](const FakeXpcService::Request& request) {
        FakeXpcService::Answer answer = FakeXpcService::standardAnswer(request);
        answer.ringFd = request.header.type == 1 ? ring.get() : -1;
        return answer;
    });
    DriverIPCClient::Settings settings;
    settings.controlSocketPath = "/nonexistent/qm-ctl";
    settings.xpcServiceName = xpc.name();
    settings.connectSocket = [](const std::string&) {
        errno = EACCES;
        return -1;
    };
    DriverIPCClient client(settings);
    ASSERT_TRUE(client.connect());
    StartCaptureReplyPayload reply{};
    EXPECT_TRUE(client.startCapture(48000, 2, 512, reply)) << c.why;
    EXPECT_EQ(client.ringAddress(), nullptr) << c.why;
}

// Each ring fails in one chosen way where possible. The one owned by another user and the regular
// file both have the full length, so their size cannot be what gets them refused.
INSTANTIATE_TEST_SUITE_P(Cases, RingRefused, testing::Values(
    BadRingCase{"one byte short of the ring", [] { return makeRing(kSharedRingBytes - 1, 1); }},
    BadRingCase{"owned by another user", [] {
        if (!test::ForeignUserProcess::available()) {
            return UniqueFd();
        }
        UniqueFd ring = makeRing(kSharedRingBytes, 1);
        // A group of -1 leaves the group unchanged, so the owner is the one thing that differs
        // from an acceptable ring.
        if (::fchown(ring.get(), test::ForeignUserProcess::nobodyUid(), static_cast<gid_t>(-1)) != 0) {
            return UniqueFd();
        }
        return ring;
    }},
    BadRingCase{"a pipe", [] {
        // The read end is returned and the write end closed. A pipe has no length and cannot be
        // mapped.
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return UniqueFd();
        }
        ::close(fds[1]);
        return UniqueFd(fds[0]);
    }},
    BadRingCase{"a regular file that is no shared-memory object", [] {
        // The test binary's own folder is on a disk file system (skipped where that is tmpfs).
        char name[] = "qm-not-shm-XXXXXX";
        UniqueFd file(::mkstemp(name));
        if (!file) {
            return UniqueFd();
        }
        ::unlink(name);
        struct statfs fs {};
        // Memory objects from memfd_create also report the tmpfs type, so a file on tmpfs would
        // not show the difference this case is about and is skipped.
        if (::fstatfs(file.get(), &fs) != 0 || fs.f_type == TMPFS_MAGIC ||
            ::ftruncate(file.get(), static_cast<off_t>(kSharedRingBytes)) != 0) {
            return UniqueFd();
        }
        return file;
    }}));

// --- peers of another user --------------------------------------------------------------------

TEST(ClientPeerCheck, ControlSocketOfAnotherUserIsRefused) {
    if (!test::ForeignUserProcess::available()) {
        GTEST_SKIP() << "needs root to run a peer as another user";
    }
    test::TempDir dir;
    // The other user has to create the socket inside this directory, which needs write permission
    // for everyone.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const std::string path = (dir / "ctl").string();
    test::ForeignUserProcess impostor([&] { return createServer(path) >= 0; });
    // Waits until the other process has its socket in place; connecting earlier could fail just
    // because the socket is missing.
    ASSERT_TRUE(impostor.ready());

    DriverIPCClient::Settings settings;
    settings.controlSocketPath = path;
    settings.xpcServiceName = FakeXpcService::uniqueName();
    DriverIPCClient client(settings);
    EXPECT_FALSE(client.connect());
    // The socket exists and is listening, so the client itself turns the peer down and reports it
    // as ECONNREFUSED. That error does not lead to XPC, so a refused peer is not followed by a
    // second attempt there.
    EXPECT_EQ(client.lastErrno(), ECONNREFUSED);
    EXPECT_EQ(impostor.stop(), 0);
}

TEST(ClientPeerCheck, XpcEndpointOfAnotherUserIsRefused) {
    if (!test::ForeignUserProcess::available()) {
        GTEST_SKIP() << "needs root to run a peer as another user";
    }
    const std::string name = FakeXpcService::uniqueName();
    // Assigned in the child process, so the parent's copy stays null and must not be used here.
    XpcListener* listener = nullptr;
    test::ForeignUserProcess impostor([&] {
        listener = new XpcListener(); // lives until the child exits
        return listener->listen(name);
    });
    ASSERT_TRUE(impostor.ready());

    DriverIPCClient::Settings settings;
    settings.controlSocketPath = "/nonexistent/qm-ctl";
    settings.xpcServiceName = name;
    settings.replyTimeoutMs = 200;
    // EACCES sends the client on to XPC, where the endpoint under this name belongs to the other
    // user.
    settings.connectSocket = [](const std::string&) {
        errno = EACCES;
        return -1;
    };
    DriverIPCClient client(settings);
    EXPECT_FALSE(client.connect());
    EXPECT_FALSE(client.viaXpc());
    EXPECT_EQ(impostor.stop(), 0);
}

} // namespace
} // namespace quavermint::ipc
