/*
 * Runs the client connection and the listener against each other over abstract sequenced-packet
 * sockets inside one process. A fake service covers the normal exchanges, while a hand-written
 * server thread or a raw socket sends what the regular halves would not. Descriptor tests close
 * their own copies first and then look through the process's open descriptors for any that were
 * kept. The last tests check and map the shared memory that carries the ring.
 */
#include "core/ipc/IPCSocket.h"
#include "core/ipc/Message.h"
#include "core/ipc/MessageType.h"
#include "core/ipc/ProtocolConstants.h"
#include "core/ipc/RingDescriptor.h"
#include "core/ipc/XpcClientConnection.h"
#include "core/ipc/XpcListener.h"
#include "core/ipc/XpcPacket.h"

#include "support/FakeXpcService.h"
#include "support/ForeignUserProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quavermint::ipc {
namespace {

using test::FakeXpcService;
using Bytes = std::vector<std::uint8_t>;

// Returns an independent copy, so it can take a temporary MessageBuffer.
Bytes bytesOf(const MessageBuffer& message) { return Bytes(message.data(), message.data() + message.size); }

// A raw seqpacket connection to `name`, as any same-user program could open.
UniqueFd rawConnect(const std::string& name) {
    sockaddr_un address;
    // The length matters for an abstract address: its name is delimited by the length, not by a
    // zero byte, so passing the size of the whole struct would name a different socket. A result
    // of 0 means that no address could be built.
    const std::size_t length = makeAbstractAddress(name, address);
    UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (length == 0 || !fd ||
        ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), static_cast<socklen_t>(length)) != 0) {
        return UniqueFd();
    }
    return fd;
}

// Linux shows a memfd in /proc/self/fd as a link to "/memfd:" and its name. The search covers the
// whole process, client and server side alike, and matches by prefix, so the names used in the
// tests must not begin with one another.
int countOpenMemfds(const std::string& name) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        // A descriptor can vanish between listing and reading; it is then skipped instead of
        // ending the test with an exception.
        if (!error && target.string().find("memfd:" + name) != std::string::npos) {
            ++count;
        }
    }
    return count;
}

TEST(XpcTransport, RequestAndReplyRoundTrip) {
    FakeXpcService service(FakeXpcService::uniqueName());
    XpcClientConnection connection(service.name());
    XpcReply reply;
    // The temporary message lives until the whole statement ends, so its data stays valid during
    // the exchange. A heartbeat is a bare header, hence 16 bytes.
    ASSERT_EQ(connection.exchange(buildMessage(MessageType::Heartbeat).data(), 16, reply, 2000), XpcError::None);
    ASSERT_TRUE(reply.hasReply);
    EXPECT_EQ(reply.message.size, 16u);
    EXPECT_EQ(reply.message.header().type, 0x104u);
    EXPECT_FALSE(reply.ring.valid());
    EXPECT_TRUE(connection.isOpen());
}

TEST(XpcTransport, TypeWithoutHandlerGetsAReplyWithoutMessage) {
    FakeXpcService service(FakeXpcService::uniqueName());
    XpcClientConnection connection(service.name());
    XpcReply reply;
    const MessageBuffer unknown = buildMessage(77, nullptr, 0);
    // An unhandled type is no transport error: the exchange succeeds, and callers must look at
    // hasReply before they use the message.
    ASSERT_EQ(connection.exchange(unknown.data(), unknown.size, reply, 2000), XpcError::None);
    EXPECT_FALSE(reply.hasReply);
}

TEST(XpcTransport, MalformedRequestsAreIgnoredWithoutReply) {
    FakeXpcService service(FakeXpcService::uniqueName());
    UniqueFd raw = rawConnect(service.name());
    ASSERT_TRUE(raw.valid());

    const Bytes heartbeat = bytesOf(buildMessage(MessageType::Heartbeat));
    // One byte short of a header.
    const Bytes fifteen(heartbeat.begin(), heartbeat.begin() + 15);
    MessageHeader badMagic = makeHeader(4, 0);
    badMagic.magic = 0x11111111;
    const MessageHeader claimsMore = makeHeader(3, 20); // 20 payload bytes announced, 4 sent
    Bytes cut(reinterpret_cast<const std::uint8_t*>(&claimsMore), reinterpret_cast<const std::uint8_t*>(&claimsMore) + 16);
    cut.insert(cut.end(), 4, 0);
    // The first number in each frame is its sequence, which the answer repeats; that is how the
    // test can tell which packet was answered.
    ASSERT_TRUE(sendXpcPacket(raw.get(), {1, 0}, fifteen.data(), fifteen.size()));
    ASSERT_TRUE(sendXpcPacket(raw.get(), {2, 0}, &badMagic, sizeof badMagic));
    ASSERT_TRUE(sendXpcPacket(raw.get(), {3, 0}, cut.data(), cut.size()));
    // More than the largest message of 16 + 240 = 256 bytes, and sent without a frame.
    const Bytes oversized(400, 0x41);
    ASSERT_EQ(::send(raw.get(), oversized.data(), oversized.size(), MSG_NOSIGNAL), 400);
    // An empty packet reads as 0 bytes, like a hang-up; the peer is still there.
    ASSERT_EQ(::send(raw.get(), oversized.data(), 0, MSG_NOSIGNAL), 0);
    // Packets on one connection arrive in order, so an answer to this one shows that the five
    // before it have been dealt with, and the counters can be read without a further wait.
    ASSERT_TRUE(sendXpcPacket(raw.get(), {9, 0}, heartbeat.data(), heartbeat.size()));

    XpcPacket answer;
    ASSERT_EQ(receiveXpcPacket(raw.get(), answer, 5000), XpcPacketResult::Received);
    EXPECT_EQ(answer.frame.sequence, 9u) << "only the valid request was answered";
    EXPECT_EQ(answer.frame.flags, kXpcHasReply);
    // The short header, the bad magic, the cut payload, the oversized packet and the empty one.
    EXPECT_EQ(service.ignoredPackets(), 5);
    EXPECT_EQ(service.requests().size(), 1u);
}

TEST(XpcTransport, OnlyTheFirstDescriptorOfARingReplyIsKept) {
    XpcListener listener;
    const std::string name = FakeXpcService::uniqueName();
    ASSERT_TRUE(listener.listen(name));
    UniqueFd first(::memfd_create("qm-first-ring", MFD_CLOEXEC));
    UniqueFd extra(::memfd_create("qm-extra-ring", MFD_CLOEXEC));
    ASSERT_TRUE(first.valid() && extra.valid());
    // A passed descriptor gets a new number in the receiver, so the inode is what identifies the
    // file behind it.
    struct stat firstInfo {};
    ASSERT_EQ(::fstat(first.get(), &firstInfo), 0);

    std::thread server([&] {
        const int peer = listener.acceptPeer(5000);
        XpcRequest request;
        if (peer >= 0 && receiveXpcRequest(peer, request, 5000) == XpcRequestResult::Request) {
            // Two descriptors where one is due.
            const Bytes reply = bytesOf(buildMessage(0x101, nullptr, 0));
            // The reply repeats the request's sequence and announces one ring.
            XpcFrame frame{request.sequence, kXpcHasReply | kXpcHasRing};
            // iovec has no const variant; sendmsg does not write to the buffers.
            iovec parts[2] = {{&frame, sizeof frame}, {const_cast<std::uint8_t*>(reply.data()), reply.size()}};
            // cmsghdr needs its alignment, which a plain byte array does not promise. CMSG_SPACE
            // includes the trailing padding, while CMSG_LEN below must leave it out.
            alignas(cmsghdr) unsigned char control[CMSG_SPACE(2 * sizeof(int))] = {};
            msghdr message{};
            message.msg_iov = parts;
            message.msg_iovlen = 2;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr* c = CMSG_FIRSTHDR(&message);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(2 * sizeof(int));
            const int fds[2] = {first.get(), extra.get()};
            std::memcpy(CMSG_DATA(c), fds, sizeof fds);
            (void)::sendmsg(peer, &message, MSG_NOSIGNAL);
        }
        closeSocket(peer);
    });

    XpcClientConnection connection(name);
    XpcReply reply;
    const MessageBuffer start = buildMessage(MessageType::StartCapture);
    // EXPECT and not ASSERT: leaving the test here would destroy a thread that is still joinable,
    // which terminates the program.
    EXPECT_EQ(connection.exchange(start.data(), start.size, reply, 5000), XpcError::None);
    // The thread uses both descriptors by reference, so it has to finish before extra is reset.
    server.join();
    extra.reset(); // our own copy: any descriptor left now was received and kept

    ASSERT_TRUE(reply.ring.valid());
    struct stat kept {};
    ASSERT_EQ(::fstat(reply.ring.get(), &kept), 0);
    EXPECT_EQ(kept.st_ino, firstInfo.st_ino);
    EXPECT_EQ(countOpenMemfds("qm-extra-ring"), 0) << "the further descriptor was closed";
}

TEST(XpcTransport, DescriptorWithoutTheRingFlagIsNotKept) {
    UniqueFd stray(::memfd_create("qm-stray-ring", MFD_CLOEXEC));
    // The service half sets the flag whenever it hands over a descriptor; send one by hand without it.
    XpcListener listener;
    const std::string name = FakeXpcService::uniqueName();
    ASSERT_TRUE(listener.listen(name));
    std::thread server([&] {
        const int peer = listener.acceptPeer(5000);
        XpcRequest request;
        if (peer >= 0 && receiveXpcRequest(peer, request, 5000) == XpcRequestResult::Request) {
            const Bytes reply = bytesOf(buildMessage(0x104, nullptr, 0));
            // The descriptor travels with the packet, but the flags lack kXpcHasRing. The client
            // has to close it, or such replies would use up its descriptors one by one.
            sendXpcPacket(peer, {request.sequence, kXpcHasReply}, reply.data(), reply.size(), stray.get());
        }
        closeSocket(peer);
    });
    XpcClientConnection connection(name);
    XpcReply reply;
    EXPECT_EQ(connection.exchange(buildMessage(MessageType::Heartbeat).data(), 16, reply, 5000), XpcError::None);
    server.join();
    // Our own copy would be counted as well, so it goes first.
    stray.reset();
    EXPECT_FALSE(reply.ring.valid());
    EXPECT_EQ(countOpenMemfds("qm-stray-ring"), 0);
}

TEST(XpcTransport, ServiceGoneThenBackIsReachedAgain) {
    const std::string name = FakeXpcService::uniqueName();
    auto service = std::make_unique<FakeXpcService>(name);
    XpcClientConnection connection(name);
    XpcReply reply;
    const MessageBuffer heartbeat = buildMessage(MessageType::Heartbeat);
    ASSERT_EQ(connection.exchange(heartbeat.data(), heartbeat.size, reply, 2000), XpcError::None);

    service.reset();
    // The loss shows up on the open connection as ConnectionInterrupted. The next exchange has to
    // connect anew and finds no listener, which is ConnectionInvalid. Once the name is served
    // again, the same connection object recovers without being rebuilt.
    EXPECT_EQ(connection.exchange(heartbeat.data(), heartbeat.size, reply, 2000), XpcError::ConnectionInterrupted);
    EXPECT_EQ(connection.exchange(heartbeat.data(), heartbeat.size, reply, 2000), XpcError::ConnectionInvalid)
        << "nobody listens on the name";

    service = std::make_unique<FakeXpcService>(name);
    EXPECT_EQ(connection.exchange(heartbeat.data(), heartbeat.size, reply, 2000), XpcError::None);
    EXPECT_TRUE(reply.hasReply);
}

TEST(XpcTransport, NameIsHeldByOneListenerAtATime) {
    const std::string name = FakeXpcService::uniqueName();
    XpcListener first;
    ASSERT_TRUE(first.listen(name));
    XpcListener second;
    errno = 0;
    EXPECT_FALSE(second.listen(name));
    EXPECT_EQ(errno, EADDRINUSE);
    // An abstract name has no file, so nothing stays behind to be removed, unlike the path of
    // createServer.
    first.close();
    EXPECT_TRUE(second.listen(name)) << "the name is free as soon as its socket closes";

    errno = 0;
    // 120 characters do not fit: sun_path has 108 bytes on Linux, and an abstract name gives up
    // the first to a zero byte.
    EXPECT_FALSE(XpcListener().listen(std::string(120, 'n')));
    EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST(XpcTransport, ListenerRefusesAPeerOfAnotherUser) {
    if (!test::ForeignUserProcess::available()) {
        GTEST_SKIP() << "needs root to run a peer as another user";
    }
    const std::string name = FakeXpcService::uniqueName();
    XpcListener listener;
    ASSERT_TRUE(listener.listen(name));
    // release() gives up ownership, so the connection stays open instead of closing with the
    // temporary. An abstract name has no file mode, so the other user can connect without any
    // chmod and the check in acceptPeer has to refuse it.
    test::ForeignUserProcess intruder([&] { return rawConnect(name).release() >= 0; });
    ASSERT_TRUE(intruder.ready());
    errno = 0;
    EXPECT_EQ(listener.acceptPeer(5000), -1);
    EXPECT_EQ(errno, EACCES);
    // With nobody else waiting the next accept says so: an EACCES left over from the refusal kept the
    // service's accept loop going to its cap.
    EXPECT_EQ(listener.acceptPeer(0), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(intruder.stop(), 0);
}

TEST(RingDescriptorCheck, PosixSharedMemoryOfTheRingSizeIsAccepted) {
    const std::string name = "/" + FakeXpcService::uniqueName();
    // The name is needed just to create the object. It is unlinked at once, and the memory lives
    // on through the descriptor, so a failing test leaves nothing behind.
    UniqueFd shm(::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_TRUE(shm.valid());
    ::shm_unlink(name.c_str());
    // New shared memory has size 0, and touching a mapped page beyond the end of the object raises
    // SIGBUS.
    ASSERT_EQ(::ftruncate(shm.get(), static_cast<off_t>(kSharedRingBytes)), 0);
    // A null result means that no problem was found; otherwise it is a description.
    EXPECT_EQ(ringDescriptorProblem(shm.get(), kSharedRingBytes), nullptr);

    void* address = mapRing(shm.get(), kSharedRingBytes);
    ASSERT_NE(address, nullptr);
    static_cast<std::uint8_t*>(address)[kSharedRingBytes - 1] = 7; // the whole ring is addressable
    unmapRing(address, kSharedRingBytes);
}

TEST(RingDescriptorCheck, ReadOnlyDescriptorCannotBeMappedForWriting) {
    const std::string name = "/" + FakeXpcService::uniqueName();
    UniqueFd writer(::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_TRUE(writer.valid());
    ASSERT_EQ(::ftruncate(writer.get(), static_cast<off_t>(kSharedRingBytes)), 0);
    // The read-only descriptor has to be opened while the name still exists, before the unlink.
    UniqueFd reader(::shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0));
    ::shm_unlink(name.c_str());
    ASSERT_TRUE(reader.valid());
    // The size is right, so the access mode is what fails: a shared writable mapping needs a
    // descriptor opened for reading and writing.
    EXPECT_EQ(mapRing(reader.get(), kSharedRingBytes), nullptr) << "readers stamp their slots: the service must hand over O_RDWR";
}

} // namespace
} // namespace quavermint::ipc
