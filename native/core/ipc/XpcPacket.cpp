/*
 * Builds, sends and reads the packets that both ends of the connection exchange. sendXpcPacket
 * gathers frame and body into one sendmsg, and since SOCK_SEQPACKET keeps packet boundaries,
 * receiveXpcPacket gets them back with one read and needs no reassembly. Descriptors travel beside
 * the bytes as ancillary data and become UniqueFd objects in the packet. An oversized or too short
 * packet is marked truncated rather than reported as an error.
 */
#include "core/ipc/XpcPacket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

namespace quavermint::ipc {

namespace {

// Room for a few descriptors: a well-behaved peer sends at most one, the rest are closed.
constexpr std::size_t kMaxDescriptors = 4;

// True means only that there is something to read or learn: poll also wakes for a hang-up or an
// error, which the recvmsg that follows sorts out. An interrupted poll is restarted; a time-out
// and any other failure both give false.
bool waitReadable(int fd, int timeoutMs) {
    pollfd entry{fd, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, timeoutMs);
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        return false;
    }
}

// After a read of 0 bytes: whether the peer closed its end, rather than sent an empty packet.
bool peerHungUp(int fd) {
    // POLLRDHUP has to be asked for, while poll reports POLLHUP and POLLERR unasked; the zero
    // time-out makes this a look at the present state.
    pollfd entry{fd, POLLRDHUP, 0};
    return ::poll(&entry, 1, 0) != 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void takeDescriptors(msghdr& message, std::vector<UniqueFd>& out) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) {
            continue;
        }
        // cmsg_len counts the control header as well: on a 64-bit system, a length of 24 less 16
        // for the header leaves 8 bytes, which is two descriptors.
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        const auto* data = reinterpret_cast<const unsigned char*>(CMSG_DATA(c));
        for (std::size_t i = 0; i < count; ++i) {
            int descriptor;
            std::memcpy(&descriptor, data + i * sizeof(int), sizeof(int));
            out.emplace_back(descriptor);
        }
    }
}

} // namespace

std::size_t makeAbstractAddress(const std::string& name, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (name.empty()) {
        errno = EINVAL;
        return 0;
    }
    if (name.size() + 1 > sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return 0;
    }
    // sun_path[0] stays 0: the abstract namespace.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    // In the abstract namespace the length decides which bytes belong to the name, so the unused
    // zeros behind it must not be counted. The name "abc" gives 2 + 1 + 3 = 6.
    return offsetof(sockaddr_un, sun_path) + 1 + name.size();
}

bool sendXpcPacket(int fd, const XpcFrame& frame, const void* body, std::size_t length, int descriptor) {
    if (length > kMaxMessageSize) {
        errno = EMSGSIZE;
        return false;
    }
    XpcFrame wireFrame = frame;
    iovec parts[2] = {{&wireFrame, sizeof wireFrame}, {const_cast<void*>(body), length}};
    msghdr message{};
    message.msg_iov = parts;
    // With no body the second part is left out, so body may be null.
    message.msg_iovlen = length > 0 ? 2 : 1;

    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int))] = {};
    if (descriptor >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &descriptor, sizeof(int));
    }
    for (;;) {
        const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (sent >= 0) {
            return static_cast<std::size_t>(sent) == sizeof wireFrame + length;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

XpcPacketResult receiveXpcPacket(int fd, XpcPacket& packet, int timeoutMs) {
    packet = XpcPacket{};
    if (!waitReadable(fd, timeoutMs)) {
        return XpcPacketResult::Nothing;
    }
    unsigned char bytes[kXpcMaxPacket];
    iovec part{bytes, sizeof bytes};
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int) * kMaxDescriptors)] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;

    ssize_t got;
    do {
        // MSG_DONTWAIT keeps the read from blocking past the time-out if the packet has gone since
        // the poll; that case counts as Nothing.
        got = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return XpcPacketResult::Nothing;
    }
    if (got < 0 || (got == 0 && peerHungUp(fd))) {
        return XpcPacketResult::Closed;
    }
    if (got == 0) {
        // An empty packet reads like the end of the stream, but the peer is still there: a packet
        // too short to mean anything.
        packet.truncated = true;
        return XpcPacketResult::Received;
    }
    // Taken before the size checks, so that descriptors of a truncated packet also get an owner
    // that closes them.
    takeDescriptors(message, packet.descriptors);

    const auto size = static_cast<std::size_t>(got);
    if ((message.msg_flags & MSG_TRUNC) != 0 || size < sizeof(XpcFrame)) {
        packet.truncated = true;
        return XpcPacketResult::Received;
    }
    std::memcpy(&packet.frame, bytes, sizeof packet.frame);
    packet.body.size = size - sizeof(XpcFrame);
    std::memcpy(packet.body.bytes.data(), bytes + sizeof(XpcFrame), packet.body.size);
    return XpcPacketResult::Received;
}

} // namespace quavermint::ipc
