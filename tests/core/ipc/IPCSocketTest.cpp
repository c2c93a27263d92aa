/*
 * Runs the socket helpers against real Unix sockets. The message tests put raw bytes into one end
 * of a connected pair and let recvMessage or sendMessage work on the other; the connection tests
 * lead a path in a temporary directory through createServer, connectClient and acceptClient. The
 * last two tests need a process of another user and are skipped where none can be run. Many tests
 * set errno just before a call, since a value left by an earlier call could otherwise satisfy the
 * check that follows.
 */
#include "core/ipc/IPCSocket.h"
#include "core/ipc/Message.h"
#include "core/ipc/Payloads.h"

#include "support/ForeignUserProcess.h"
#include "support/CapturedDefaultLog.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace quavermint::ipc {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A connected stream pair: `client` is read by the code under test, `peer` plays the other end.
struct SocketPair {
    int client = -1;
    int peer = -1;
    // GoogleTest's ASSERT macros cannot stand in a constructor, so a failed socketpair just leaves
    // both ends at -1.
    SocketPair() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            client = fds[0];
            peer = fds[1];
        }
    }
    // After an earlier closePeer() the peer is -1 here, so the pair relies on closeSocket taking
    // -1.
    ~SocketPair() {
        closeSocket(client);
        closePeer();
    }
    // A failed ASSERT returns from this method, not from the test that called it; the test runs on
    // and fails again at its own checks.
    void send(const Bytes& bytes) const { ASSERT_TRUE(sendMessage(peer, bytes.data(), bytes.size())); }
    void closePeer() {
        closeSocket(peer);
        // Forgetting the number keeps the destructor from closing it a second time, when it may
        // already belong to another descriptor.
        peer = -1;
    }
};

// Copies the struct as it lies in memory and checks nothing, so a test can also send headers that
// the receiver has to reject.
Bytes headerBytes(std::uint32_t magic, std::uint32_t version, std::uint32_t type, std::uint32_t length) {
    const MessageHeader header{magic, version, type, length};
    const auto* p = reinterpret_cast<const std::uint8_t*>(&header);
    return Bytes(p, p + sizeof header);
}

// The length is independent of the one in the header, which makes cut messages possible: 212 bytes
// announced with 100 appended leaves the receiver waiting for 112.
Bytes withPayload(Bytes bytes, std::size_t length, std::uint8_t fill = 0x5A) {
    bytes.insert(bytes.end(), length, fill);
    return bytes;
}

// --- recvMessage -------------------------------------------------------------------------------

struct RecvCase {
    const char* why;
    // Empty means that nothing is sent at all.
    Bytes sent;
    bool closeAfterSending;
    int expected;
};

class RecvMessageResult : public testing::TestWithParam<RecvCase> {};

TEST_P(RecvMessageResult, ClassifiesWhatArrived) {
    const RecvCase& c = GetParam();
    SocketPair pair;
    if (!c.sent.empty()) {
        pair.send(c.sent);
    }
    // Closing comes after sending: bytes already queued on a stream socket stay readable, so a
    // whole message followed by a close still has to give kRecvOk.
    if (c.closeAfterSending) {
        pair.closePeer();
    }
    std::uint8_t buffer[kMaxMessageSize];
    MessageHeader header{};
    EXPECT_EQ(recvMessage(pair.client, buffer, header, 50), c.expected) << c.why;
}

// kRecvNothing is expected solely for silence from an open peer, where no byte was consumed and a
// later call can try again. Once part of a message has arrived, running out of time counts as
// kRecvClosed even if the peer is still there, because the rest can no longer be matched to a
// header. The limit is tested from both sides: 240 payload bytes pass, 241 do not.
INSTANTIATE_TEST_SUITE_P(Cases, RecvMessageResult, testing::Values(
    RecvCase{"header only, payload 0", headerBytes(kMagic, 1, 0x104, 0), false, kRecvOk},
    RecvCase{"largest payload, 240", withPayload(headerBytes(kMagic, 1, 0x103, 240), 240), false, kRecvOk},
    RecvCase{"whole message, then the peer closed", withPayload(headerBytes(kMagic, 1, 0x102, 4), 4), true, kRecvOk},
    RecvCase{"10 header bytes, then silence", Bytes(10, 0x50), false, kRecvClosed},
    RecvCase{"payload cut part-way", withPayload(headerBytes(kMagic, 1, 0x101, 212), 100), false, kRecvClosed},
    RecvCase{"payload cut, peer closed", withPayload(headerBytes(kMagic, 1, 0x101, 212), 100), true, kRecvClosed},
    RecvCase{"silence, peer still open", {}, false, kRecvNothing},
    RecvCase{"silence, peer closed", {}, true, kRecvClosed},
    RecvCase{"241 payload bytes announced", withPayload(headerBytes(kMagic, 1, 0x103, 241), 241), false, kRecvBadHeader},
    RecvCase{"bad magic", headerBytes(0x12345678, 1, 4, 0), false, kRecvBadHeader},
    RecvCase{"bad version", headerBytes(kMagic, 2, 4, 0), false, kRecvBadHeader}));

TEST(RecvMessage, FillsHeaderAndPayload) {
    SocketPair pair;
    const MessageBuffer sent = buildMessage(0x102, StopCaptureReplyPayload{5});
    pair.send(Bytes(sent.data(), sent.data() + sent.size));
    // The buffer receives the header as well, so the payload starts at kHeaderSize and not at 0.
    std::uint8_t buffer[kMaxMessageSize] = {};
    MessageHeader header{};
    ASSERT_EQ(recvMessage(pair.client, buffer, header, 0), kRecvOk) << "a queued message needs no wait";
    EXPECT_EQ(header.type, 0x102u);
    EXPECT_EQ(header.payloadLength, 4u);
    EXPECT_EQ(readPayload<StopCaptureReplyPayload>(buffer + kHeaderSize, 4).status, 5u);
}

TEST(RecvMessage, BadHeaderLeavesItsPayloadUnread) {
    SocketPair pair;
    // The header announces 241 bytes but 8 follow. Rejecting it must consume the 16 header bytes
    // and no more, so exactly those 8 remain. The stream then no longer stands at the start of a
    // message, and a caller cannot simply read the next one.
    pair.send(withPayload(headerBytes(kMagic, 1, 0x103, 241), 8, 0xEE));
    std::uint8_t buffer[kMaxMessageSize];
    MessageHeader header{};
    ASSERT_EQ(recvMessage(pair.client, buffer, header, 50), kRecvBadHeader);
    EXPECT_EQ(header.payloadLength, 241u);
    std::uint8_t next[16];
    // MSG_DONTWAIT turns a wrongly emptied queue into a failed check instead of a test that hangs.
    // Room for 16 bytes would also reveal more than 8 left over.
    EXPECT_EQ(::recv(pair.client, next, sizeof next, MSG_DONTWAIT), 8);
    EXPECT_EQ(next[0], 0xEE);
}

TEST(RecvMessage, TwoMessagesBackToBackAreReadOneAtATime) {
    SocketPair pair;
    Bytes both = headerBytes(kMagic, 1, 0x201, 0);
    const Bytes second = withPayload(headerBytes(kMagic, 1, 0x103, 3), 3);
    both.insert(both.end(), second.begin(), second.end());
    // One write queues 16 + 19 = 35 bytes, and a stream keeps no message borders. The first read
    // must stop after its 16 bytes, or the second would start inside the next header.
    pair.send(both);
    std::uint8_t buffer[kMaxMessageSize];
    MessageHeader header{};
    ASSERT_EQ(recvMessage(pair.client, buffer, header, 50), kRecvOk);
    EXPECT_EQ(header.type, 0x201u);
    ASSERT_EQ(recvMessage(pair.client, buffer, header, 50), kRecvOk);
    EXPECT_EQ(header.type, 0x103u);
    EXPECT_EQ(header.payloadLength, 3u);
}

// --- sendMessage -------------------------------------------------------------------------------

TEST(SendMessage, ClosedPeerGivesFalseWithoutSigpipe) {
    struct sigaction current {};
    // With a null new action sigaction changes nothing and just reports the current one.
    ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &current), 0);
    ASSERT_EQ(current.sa_handler, SIG_DFL) << "the default disposition would end this test on SIGPIPE";

    SocketPair pair;
    pair.closePeer();
    const Bytes message = headerBytes(kMagic, 1, 4, 0);
    errno = 0;
    EXPECT_FALSE(sendMessage(pair.client, message.data(), message.size()));
    EXPECT_EQ(errno, EPIPE);

    ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, SIG_DFL) << "the disposition is never changed";
}

// --- createServer, connectClient, acceptClient ------------------------------------------------

TEST(CreateServer, ReplacesAStaleSocketAndRestrictsTheFile) {
    test::TempDir dir;
    const std::string path = (dir / "ctl").string();
    const int stale = createServer(path);
    ASSERT_GE(stale, 0);
    closeSocket(stale); // the file stays behind, as after a crash

    // Binding to an existing path fails with EADDRINUSE, so this succeeds only if createServer
    // removes the leftover socket first.
    const int server = createServer(path);
    ASSERT_GE(server, 0);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // The mask strips the file type bits from st_mode. On Linux connecting needs write permission
    // on the socket file, so 0600 keeps other ordinary users out.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The kernel queues a connection on the listening socket before it is accepted, so client and
    // server can take turns in one thread.
    const int client = connectClient(path);
    EXPECT_GE(client, 0);
    const int accepted = acceptClient(server, 1000);
    EXPECT_GE(accepted, 0);
    closeSocket(accepted);
    closeSocket(client);
    closeSocket(server);
}

TEST(CreateServer, NeverRemovesAFileThatIsNoSocket) {
    test::TempDir dir;
    const std::string path = (dir / "ctl").string();
    // The temporary stream is destroyed at the end of the statement, so the text is on file before
    // createServer looks at the path.
    std::ofstream(path) << "precious";
    EXPECT_EQ(createServer(path), -1);
    std::ifstream in(path);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "precious");
}

TEST(CreateServer, PathTooLongForTheAddressFails) {
    // 5 + 110 = 115 characters, more than the 108 bytes of sun_path on Linux. A silently shortened
    // path would create a socket under another name.
    const std::string path = "/tmp/" + std::string(110, 'x');
    errno = 0;
    EXPECT_EQ(createServer(path), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST(ConnectClient, NoListenerFailsWithEnoentAndSaysWhy) {
    test::TempDir dir;
    test::CapturedDefaultLog log;
    errno = 0;
    EXPECT_EQ(connectClient((dir / "absent").string()), -1);
    EXPECT_EQ(errno, ENOENT) << "errno survives the log line and the close";
    EXPECT_NE(log.text().find("IPCSocket::connectClient failed (errno=2 No such file or directory): "
                              "socket not found — daemon not running"),
              std::string::npos)
        << log.text();
}

TEST(ConnectClient, StaleSocketIsRefused) {
    test::TempDir dir;
    const std::string path = (dir / "ctl").string();
    // The socket file exists, so the error is ECONNREFUSED rather than the ENOENT of a missing
    // path; the two lead to different hints.
    closeSocket(createServer(path)); // file without a listener
    errno = 0;
    EXPECT_EQ(connectClient(path), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
}

struct HintCase {
    int error;
    const char* hint;
};

class ConnectHint : public testing::TestWithParam<HintCase> {};

// The numbers behind errno names differ between platforms, EAGAIN being 11 on Linux and 35 on
// macOS, so a hint chosen by literal number would be wrong on one of them.
TEST_P(ConnectHint, ChosenBySymbolicErrno) {
    EXPECT_STREQ(connectErrorHint(GetParam().error), GetParam().hint);
}

// EPERM and EACCES share one hint, and EIO stands for the codes that have none of their own.
INSTANTIATE_TEST_SUITE_P(Cases, ConnectHint, testing::Values(
    HintCase{EPERM, "permission denied — blocked, likely App Sandbox (e.g. GarageBand)"},
    HintCase{EACCES, "permission denied — blocked, likely App Sandbox (e.g. GarageBand)"},
    HintCase{ENOENT, "socket not found — daemon not running"},
    HintCase{EAGAIN, "would block / temporarily unavailable"},
    HintCase{ETIMEDOUT, "connect timed out"},
    HintCase{ECONNREFUSED, "connection refused — stale socket, daemon not listening"},
    HintCase{EIO, "unexpected error"}));

TEST(AcceptClient, NothingWaitingGivesMinusOne) {
    test::TempDir dir;
    const int server = createServer((dir / "ctl").string());
    ASSERT_GE(server, 0);
    errno = EACCES; // what a refused peer left behind
    EXPECT_EQ(acceptClient(server, 0), -1);
    EXPECT_EQ(errno, EAGAIN) << "nothing waiting is no refusal";
    closeSocket(server);
}

TEST(SetNonBlocking, AddsTheFlag) {
    SocketPair pair;
    ASSERT_TRUE(setNonBlocking(pair.client));
    EXPECT_NE(::fcntl(pair.client, F_GETFL) & O_NONBLOCK, 0);
    // A descriptor that fcntl cannot work on must be reported as false.
    EXPECT_FALSE(setNonBlocking(-1));
}

// --- peers of another user --------------------------------------------------------------------

TEST(PeerCheck, ClientRefusesAServiceOfAnotherUser) {
    if (!test::ForeignUserProcess::available()) {
        GTEST_SKIP() << "needs root to run a peer as another user";
    }
    test::TempDir dir;
    // The other user has to create its socket inside this directory.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const std::string path = (dir / "ctl").string();
    // The lambda drops the descriptor without closing it, so the socket goes on listening while
    // that process lives.
    test::ForeignUserProcess impostor([&] { return createServer(path) >= 0; });
    ASSERT_TRUE(impostor.ready());

    test::CapturedDefaultLog log;
    errno = 0;
    EXPECT_EQ(connectClient(path), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
    // A stale socket gives ECONNREFUSED too; the log text is what shows that the owner check
    // refused the connection.
    EXPECT_NE(log.text().find("not as this user"), std::string::npos) << log.text();
    EXPECT_EQ(impostor.stop(), 0);
}

TEST(PeerCheck, ServiceRefusesAClientOfAnotherUser) {
    if (!test::ForeignUserProcess::available()) {
        GTEST_SKIP() << "needs root to run a peer as another user";
    }
    test::TempDir dir;
    const std::string path = (dir / "ctl").string();
    const int server = createServer(path);
    ASSERT_GE(server, 0);
    // Stage a permission slip: the 0600 mode alone would keep the intruder out.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);

    test::ForeignUserProcess intruder([&] {
        // A raw connect: the intruder does not check who listens.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        return fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    });
    // The connect has succeeded by now, so the refusal below comes from acceptClient and not from
    // file permissions.
    ASSERT_TRUE(intruder.ready());

    errno = 0;
    EXPECT_EQ(acceptClient(server, 5000), -1);
    // EACCES tells a refused peer from an empty queue, which gives EAGAIN.
    EXPECT_EQ(errno, EACCES);
    // With nobody else waiting the next accept says so: an EACCES left over from the refusal kept the
    // service's accept loop going to its cap.
    EXPECT_EQ(acceptClient(server, 0), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(intruder.stop(), 0);
    closeSocket(server);
}

} // namespace
} // namespace quavermint::ipc
