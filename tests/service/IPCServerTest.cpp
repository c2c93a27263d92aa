/*
 * These tests connect real clients to an IPCServer on a socket in a temporary directory and drive
 * it by calling poll(). One pass accepts waiting clients, reads at most one message from each,
 * hands it to the message function and sends back what that wrote. Clients that hang up, break the
 * format, take too long or do not read are dropped and reported through the gone function.
 * Everything on the server's side runs on the test's thread, so plain vectors can record the ids.
 * Message deadlines follow the fixture's clock, which moves only when a test moves it.
 */
#include "service/IPCServer.h"

#include "service/AcceptLimits.h"
#include "support/ControlTestClient.h"
#include "support/ForeignUser.h"
#include "core/ipc/Message.h"
#include "support/CaseName.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace quavermint {
namespace {

using test::ControlTestClient;

constexpr std::uint32_t kSilentType = 99; // the message function sends no reply to it

// Echoes each request: the reply type of the request with the request's first payload word.
class IPCServerTest : public testing::Test {
protected:
    void SetUp() override {
        server.setMessageFunction([this](int client, std::uint32_t type, const std::uint8_t* payload,
                                         std::uint32_t length, std::uint8_t* reply) -> std::uint32_t {
            seen.push_back(client);
            // Runs before the reply is built, so whatever the hook sends to this client goes out
            // ahead of the reply.
            if (onRequest) {
                onRequest(client);
            }
            if (type == kSilentType) {
                return 0;
            }
            std::uint32_t word = 0;
            // At most four bytes are copied, so a shorter payload leaves the missing bytes at
            // zero.
            std::memcpy(&word, payload, std::min<std::uint32_t>(length, 4));
            const auto message = ipc::buildMessage(ipc::replyTypeFor(type), word);
            std::memcpy(reply, message.data(), message.size);
            return static_cast<std::uint32_t>(message.size);
        });
        server.setClientGoneFunction([this](int client) { gone.push_back(client); });
        ASSERT_TRUE(server.start());
    }

    static ipc::MessageBuffer request(std::uint32_t word, std::uint32_t type = 4) {
        return ipc::buildMessage(type, word);
    }

    // The echoed word of the next reply, -1 when none came.
    static long long replyWord(ControlTestClient& client, int timeoutMs = 2000) {
        const auto reply = client.receive(timeoutMs);
        if (!reply) {
            return -1;
        }
        std::uint32_t word = 0;
        std::memcpy(&word, reply->payload(), 4);
        return word;
    }

    // Runs passes until `count` clients are connected (accepting is a pass's work).
    void acceptUntil(std::size_t count) {
        // Gives up after 100 passes of at most 50 ms, about 5 seconds.
        for (int pass = 0; pass < 100 && server.clientCount() < count; ++pass) {
            server.poll(50);
        }
        ASSERT_EQ(server.clientCount(), count);
    }

    test::TempDir dir{"qm-ipcserver"};
    std::string path = (dir / "ctl").string();
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)}; // the server's clock
    // Must stay below path and now: it is built from the first, and its clock reads the second.
    IPCServer server{path, [this] { return now; }};
    std::vector<int> seen;
    std::vector<int> gone;
    std::function<void(int)> onRequest;
};

TEST_F(IPCServerTest, ListensOnASocketOnlyItsUserMayUseAndRemovesItAtStop) {
    struct stat info {};
    // lstat() does not follow a link, so this looks at the very entry the server made at that
    // path.
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(server.start()) << "already listening";
    server.stop();
    EXPECT_FALSE(server.isListening());
    EXPECT_NE(::lstat(path.c_str(), &info), 0);
    EXPECT_EQ(server.poll(0), 0) << "not listening: nothing to do";
}

TEST_F(IPCServerTest, AClientThatSendsWithItsConnectionIsAnsweredInTheAcceptPass) {
    ControlTestClient client(path);
    ASSERT_TRUE(client.send(request(7)));
    // The connection waits in the listening queue and the request in the socket's buffer before
    // the server has run at all. A single pass takes both, and its result counts the messages
    // handled.
    EXPECT_EQ(server.poll(1000), 1);
    EXPECT_EQ(replyWord(client), 7);
    EXPECT_EQ(server.clientIds(), std::vector<int>{seen.at(0)});
}

TEST_F(IPCServerTest, BackToBackRequestsAreAnsweredInConsecutivePassesInOrder) {
    ControlTestClient client(path);
    acceptUntil(1);
    std::uint8_t both[2 * ipc::kMaxMessageSize];
    const auto first = request(1);
    const auto second = request(2);
    std::memcpy(both, first.data(), first.size);
    std::memcpy(both + first.size, second.data(), second.size);
    // Sent in one write, so the first read may already bring in both messages. The second must
    // then be kept and served in the next pass, even if the socket itself has nothing more to
    // read.
    ASSERT_TRUE(client.sendRaw(both, first.size + second.size));

    EXPECT_EQ(server.poll(1000), 1) << "one message per client per pass";
    EXPECT_EQ(replyWord(client), 1);
    EXPECT_EQ(server.poll(1000), 1);
    EXPECT_EQ(replyWord(client), 2);
}

struct MalformedCase {
    const char* why;
    std::vector<std::uint8_t> bytes;
};

// Builds the 16-byte header by hand, in the machine's byte order, so that a test can put wrong
// values into it.
std::vector<std::uint8_t> header(std::uint32_t magic, std::uint32_t version, std::uint32_t type, std::uint32_t length) {
    std::vector<std::uint8_t> bytes(16);
    const std::uint32_t words[4] = {magic, version, type, length};
    std::memcpy(bytes.data(), words, 16);
    return bytes;
}

std::vector<std::uint8_t> withPayload(std::vector<std::uint8_t> bytes, std::size_t payload) {
    // Appends the given number of bytes after the header, without touching the length the header
    // states.
    bytes.resize(bytes.size() + payload, 0xEE);
    return bytes;
}

class MalformedMessage : public IPCServerTest, public testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedMessage, DropsTheClientWithoutAReplyAndKeepsServingOthers) {
    const MalformedCase& c = GetParam();
    ControlTestClient bad(path);
    ControlTestClient good(path);
    acceptUntil(2);
    // Ids are listed in the order of acceptance, and the bad client connected first.
    const int badFd = server.clientIds().front();

    const int goodFd = server.clientIds().back();

    ASSERT_TRUE(bad.sendRaw(c.bytes.data(), c.bytes.size()));
    ASSERT_TRUE(good.send(request(5)));
    // The drop and the answer may fall into different passes, so the loop goes on until both have
    // happened, for at most 20 passes.
    for (int pass = 0; pass < 20 && (server.clientCount() == 2 || seen.empty()); ++pass) {
        server.poll(100);
    }
    EXPECT_TRUE(bad.closedByPeer()) << c.why;
    // The clock has not moved, so the client was dropped for what it sent and not for being late.
    EXPECT_EQ(gone, std::vector<int>{badFd}) << c.why;
    EXPECT_EQ(seen, std::vector<int>{goodFd}) << "no handler ran for the bad message";
    EXPECT_EQ(replyWord(good), 5) << c.why;
}

// Each case breaks one rule: the first only the magic, the second only the version. The third
// states 241 bytes, one over the limit, and brings all of them, so it cannot pass for a message
// still on its way.
INSTANTIATE_TEST_SUITE_P(Cases, MalformedMessage, testing::Values(
    MalformedCase{"bad magic", header(0x12345678, 1, 4, 0)},
    MalformedCase{"bad version", header(0x514D4950, 2, 4, 0)},
    MalformedCase{"payload longer than 240", withPayload(header(0x514D4950, 1, 4, 241), 241)}),
    test::caseName<MalformedCase>);

// A message may come in pieces (a client that writes its header and payload apart, or a busy
// machine that delivers them apart): it is put together, and answered once it is whole.
TEST_F(IPCServerTest, AMessageThatArrivesInPiecesIsPutTogetherAndAnswered) {
    ControlTestClient client(path);
    acceptUntil(1);
    const auto message = request(9);
    // 16 bytes of header and 4 of payload; the cuts at 5 and 18 therefore fall inside the header
    // and inside the payload.
    ASSERT_EQ(message.size, 20u);
    // A pass of the server between the pieces: the header cut in two, then the header's end with
    // part of the payload, then the rest.
    for (const auto& [from, to] : {std::pair<std::size_t, std::size_t>{0, 5}, {5, 18}, {18, 20}}) {
        ASSERT_TRUE(client.sendRaw(message.data() + from, to - from));
        server.poll(1000);
        // The last piece arrives 1000 ms after the first by the server's clock, which still has to
        // be within kMessageDeadline.
        now += std::chrono::milliseconds(500);
    }
    EXPECT_EQ(replyWord(client), 9);
    EXPECT_TRUE(gone.empty());
    ASSERT_TRUE(client.send(request(10)));
    server.poll(1000);
    EXPECT_EQ(replyWord(client), 10) << "the next message starts afresh";
}

class LateMessage : public IPCServerTest, public testing::WithParamInterface<MalformedCase> {};

TEST_P(LateMessage, DropsTheClientWhenItsMessageIsNotWholeInTimeAndKeepsServingOthers) {
    const MalformedCase& c = GetParam();
    ControlTestClient slow(path);
    ControlTestClient good(path);
    acceptUntil(2);
    const int slowFd = server.clientIds().front();

    ASSERT_TRUE(slow.sendRaw(c.bytes.data(), c.bytes.size()));
    ASSERT_TRUE(good.send(request(5)));
    for (int pass = 0; pass < 20 && seen.empty(); ++pass) {
        server.poll(100);
    }
    EXPECT_EQ(replyWord(good), 5);
    // The clock has stood still since the first bytes arrived, so this lands exactly 1 ms before
    // the deadline.
    now += IPCServer::kMessageDeadline - std::chrono::milliseconds(1);
    server.poll(0);
    EXPECT_EQ(server.clientCount(), 2u) << c.why << ": still within its time";
    EXPECT_TRUE(gone.empty());

    now += std::chrono::milliseconds(1);
    // Nothing new has arrived from the slow client, so the pass has to check the deadline even for
    // silent sockets. Reaching the deadline exactly is already too late.
    server.poll(0);
    EXPECT_EQ(gone, std::vector<int>{slowFd}) << c.why;
    EXPECT_TRUE(slow.closedByPeer()) << c.why;
    EXPECT_EQ(seen.size(), 1u) << "no handler ran for the cut message";
    ASSERT_TRUE(good.send(request(6)));
    server.poll(1000);
    EXPECT_EQ(replyWord(good), 6);
}

// The first case has 10 of the 16 header bytes. They do not form the right magic, yet the client
// is kept until the deadline, so a header is judged only once it is whole. The second has 16 + 40
// of the announced 116 bytes.
INSTANTIATE_TEST_SUITE_P(Cases, LateMessage, testing::Values(
    MalformedCase{"header cut short", std::vector<std::uint8_t>(10, 0x50)},
    MalformedCase{"payload cut short", withPayload(header(0x514D4950, 1, 4, 100), 40)}),
    test::caseName<MalformedCase>);

TEST_F(IPCServerTest, AProcessGetsItsShareOfClientsAndAnotherProcessIsStillServed) {
    std::vector<std::unique_ptr<ControlTestClient>> held;
    for (std::size_t i = 0; i < kMaxClientsPerProcess + 8; ++i) {
        held.push_back(std::make_unique<ControlTestClient>(path));
        server.poll(0); // takes them off the queue as they come: a full queue would hold up the connect
    }
    // Extra passes, so that connections still queued are accepted or closed before the counts are
    // compared.
    for (int pass = 0; pass < 50; ++pass) {
        server.poll(10);
    }
    EXPECT_EQ(server.clientCount(), kMaxClientsPerProcess);
    int closed = 0;
    for (auto& client : held) {
        closed += client->closedByPeer(0) ? 1 : 0;
    }
    EXPECT_EQ(closed, 8) << "the connections beyond the share were closed, not left waiting";

    // Another process connects and asks; the server is driven here meanwhile.
    const auto heartbeat = request(77);
    const std::string socketPath = path;
    // The child connects after the fork, so the connection counts as its own process's and not
    // against the share this one has used up. It leaves through _exit() so that it does not run
    // the fixture's cleanup, which would remove the socket from under the parent.
    const pid_t other = ::fork();
    if (other == 0) {
        ControlTestClient client(socketPath);
        ::_exit(client.connected() && client.send(heartbeat) && client.receive(20'000) ? 0 : 1);
    }
    ASSERT_GT(other, 0);
    std::optional<int> status;
    for (int pass = 0; pass < 400 && !status; ++pass) {
        server.poll(50);
        status = test::exitStatusIfDone(other);
    }
    // An empty status, left when the child never finished, is not equal to 0 and fails as well.
    EXPECT_EQ(status, 0) << "the other process was answered";
}

TEST_F(IPCServerTest, AClientThatHangsUpIsReportedGoneOnce) {
    auto client = std::make_unique<ControlTestClient>(path);
    acceptUntil(1);
    const int fd = server.clientIds().front();
    client->close();
    for (int pass = 0; pass < 20 && server.clientCount() > 0; ++pass) {
        server.poll(100);
    }
    // One more pass after the client has gone, to catch a second report.
    server.poll(0);
    EXPECT_EQ(gone, std::vector<int>{fd});
}

TEST_F(IPCServerTest, AMessageWithoutAReplyKeepsTheConnection) {
    ControlTestClient client(path);
    ASSERT_TRUE(client.send(request(1, kSilentType)));
    server.poll(1000);
    // The wait of 100 ms is how the test sees that no reply comes; the request after it shows that
    // the client was not dropped.
    EXPECT_FALSE(client.receive(100));
    ASSERT_TRUE(client.send(request(2)));
    server.poll(1000);
    EXPECT_EQ(replyWord(client), 2);
    EXPECT_TRUE(gone.empty());
}

TEST_F(IPCServerTest, BroadcastSkipsTheExceptedClientAndReachesTheOthers) {
    ControlTestClient a(path), b(path), c(path);
    acceptUntil(3);
    const std::vector<int> ids = server.clientIds();
    const auto note = ipc::buildMessage(0x202u, std::uint32_t{1});
    server.broadcast(note.data(), note.size, ids[1]);
    EXPECT_TRUE(a.receive(1000));
    EXPECT_FALSE(b.receive(100)) << "the excepted client";
    EXPECT_TRUE(c.receive(1000));
}

TEST_F(IPCServerTest, AClientThatDoesNotReadIsDroppedAndNeverHoldsUpTheServer) {
    ControlTestClient reader(path), sleeper(path);
    acceptUntil(2);
    const int sleeperFd = server.clientIds()[1];
    // With its header each message is 16 + 196 = 212 bytes, so the 8000 rounds could queue up to
    // 1,696,000 bytes for a client that never reads.
    const auto note = ipc::buildMessage(0x201u, std::vector<std::uint8_t>(196, 0x41).data(), 196);
    // Far more than the socket buffer and the backlog together; every call returns at once.
    for (int i = 0; i < 8000 && gone.empty(); ++i) {
        server.broadcast(note.data(), note.size);
        // The reader is emptied after every broadcast; otherwise its own buffers would fill up too
        // and it would be dropped like the sleeper.
        while (reader.receive(0)) {
        }
    }
    EXPECT_EQ(gone, std::vector<int>{sleeperFd});
    EXPECT_EQ(server.clientCount(), 1u);
    EXPECT_TRUE(sleeper.closedByPeer());
}

TEST_F(IPCServerTest, HandlersThatDropAClientMidPassDoNotDerailThePass) {
    auto a = std::make_unique<ControlTestClient>(path);
    auto b = std::make_unique<ControlTestClient>(path);
    auto c = std::make_unique<ControlTestClient>(path);
    acceptUntil(3);
    const std::vector<int> ids = server.clientIds();
    // All three ask in the same pass; answering A broadcasts, and B's end is gone by then.
    onRequest = [&](int client) {
        // Runs inside the server's pass. The broadcast finds B's end closed and drops B while the
        // pass still has B and C ahead of it, so the pass must cope with its list of clients
        // changing under it.
        if (client == ids[0]) {
            b->close();
            const auto note = ipc::buildMessage(0x202u, std::uint32_t{0});
            server.broadcast(note.data(), note.size);
        }
    };
    ASSERT_TRUE(a->send(request(1)));
    ASSERT_TRUE(b->send(request(2)));
    ASSERT_TRUE(c->send(request(3)));
    // A single pass has to do it all: a later one could serve C even if this one had stopped at B.
    server.poll(1000);

    EXPECT_EQ(gone, std::vector<int>{ids[1]});
    EXPECT_EQ(seen, (std::vector<int>{ids[0], ids[2]})) << "B skipped, C still served";
    EXPECT_EQ(server.clientIds(), (std::vector<int>{ids[0], ids[2]}));
    const auto first = a->receive();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->header().type, 0x202u) << "the broadcast went out before A's reply";
    EXPECT_EQ(replyWord(*a), 1);
    // The broadcast excepts no client, so C has it in its queue before the reply to its own
    // request.
    EXPECT_EQ(c->receive()->header().type, 0x202u);
    EXPECT_EQ(replyWord(*c), 3);
}

TEST_F(IPCServerTest, WakesEarlyForAnotherDescriptorAndLeavesItUnread) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    const int wakeOn[] = {fds[0]};
    // The result counts messages from clients, so a wake-up by the pipe alone gives 0. The byte
    // can still be read below because the server only watches the descriptor.
    EXPECT_EQ(server.poll(60'000, wakeOn), 0); // returns at once, not after a minute
    char byte = 0;
    EXPECT_EQ(::read(fds[0], &byte, 1), 1);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST_F(IPCServerTest, RefusesAClientOfAnotherUser) {
    if (!test::canActAsAnotherUser()) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    // Let the other user reach the socket file, so only the peer check stands in its way.
    ASSERT_EQ(::chmod(dir.str().c_str(), 0755), 0);
    // Both changes are needed: the directory must let the other user through, and connecting takes
    // write permission on the socket itself.
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    const auto heartbeat = ipc::buildMessage(ipc::MessageType::Heartbeat);
    const pid_t child = test::startAsAnotherUser([&] {
        ControlTestClient client(path);
        if (!client.connected()) {
            return 2;
        }
        // The server may close before the request goes out: a failed send is a refusal too.
        if (!client.send(heartbeat)) {
            return 0;
        }
        return client.closedByPeer(20'000) ? 0 : 1;
    });
    ASSERT_GT(child, 0);
    std::optional<int> status;
    // The refusal happens in poll(), so the parent keeps running passes while the child waits, 400
    // of at most 50 ms, about 20 seconds.
    for (int pass = 0; pass < 400 && !status; ++pass) {
        server.poll(50);
        status = test::exitStatusIfDone(child);
    }
    EXPECT_EQ(status, 0) << "closed without a reply";
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(server.clientCount(), 0u);
}

} // namespace
} // namespace quavermint
