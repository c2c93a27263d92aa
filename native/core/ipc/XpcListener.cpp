/*
 * Accepts client connections, reads their requests and sends the replies. listen must succeed
 * before acceptPeer can hand out a peer; the two free functions then work on that descriptor alone
 * and share no state with the listener. A request's sequence number goes out through XpcRequest
 * and has to come back in sendXpcReply, which is how the client matches the two.
 */
#include "core/ipc/XpcListener.h"

#include "core/ipc/IPCSocket.h"
#include "core/ipc/IpcLog.h"
#include "core/ipc/ListenBacklog.h"
#include "core/ipc/XpcPacket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>

namespace quavermint::ipc {

namespace {
} // namespace

bool XpcListener::listen(const std::string& name) {
    // Closed first because an abstract name stays taken while its socket is open; listening again
    // under the same name would otherwise fail with EADDRINUSE.
    socket_.reset();
    sockaddr_un address;
    const std::size_t length = makeAbstractAddress(name, address);
    if (length == 0) {
        return false;
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd) {
        return false;
    }
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), static_cast<socklen_t>(length)) != 0 ||
        ::listen(fd.get(), kListenBacklog) != 0) {
        return false;
    }
    socket_ = std::move(fd);
    return true;
}

int XpcListener::acceptPeer(int timeoutMs) {
    if (!socket_) {
        errno = EBADF;
        return -1;
    }
    pollfd entry{socket_.get(), POLLIN, 0};
    if (const int ready = ::poll(&entry, 1, timeoutMs); ready <= 0) {
        if (ready == 0) {
            errno = EAGAIN; // nobody waiting; never the errno of an earlier refusal
        }
        return -1;
    }
    const int peer = ::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) {
        return -1;
    }
    if (!isPeerOurs(peer)) {
        const auto owner = peerUid(peer);
        QM_IPC_LOG_WARN("XPC: refused a peer of uid {} (this service runs as uid {})",
                        owner ? static_cast<long>(*owner) : -1L, static_cast<long>(::geteuid()));
        ::close(peer);
        // Set after the logging and the close, either of which may change errno.
        errno = EACCES;
        return -1;
    }
    return peer;
}

XpcRequestResult receiveXpcRequest(int peerFd, XpcRequest& request, int timeoutMs) {
    XpcPacket packet;
    switch (receiveXpcPacket(peerFd, packet, timeoutMs)) {
    case XpcPacketResult::Nothing:
        return XpcRequestResult::Nothing;
    case XpcPacketResult::Closed:
        return XpcRequestResult::Closed;
    case XpcPacketResult::Received:
        break;
    }
    if (packet.truncated || packet.body.size < kHeaderSize) {
        return XpcRequestResult::Ignored;
    }
    const MessageHeader header = packet.body.header();
    // The body may be longer than the message but not shorter. With the 16-byte header and a
    // payloadLength of 10, a 20-byte body is ignored, while a 30-byte one is accepted and cut to
    // 26.
    if (!isValidHeader(header) || packet.body.size < kHeaderSize + header.payloadLength) {
        return XpcRequestResult::Ignored;
    }
    request.sequence = packet.frame.sequence;
    request.message = packet.body;
    request.message.size = kHeaderSize + header.payloadLength;
    return XpcRequestResult::Request;
}

bool sendXpcReply(int peerFd, std::uint32_t sequence, const std::uint8_t* reply, std::size_t length, int ringFd) {
    // Without a reply message or a ring the packet is just the 8-byte frame. It still goes out, so
    // the client stops waiting instead of running into its time-out.
    const bool hasReply = reply != nullptr && length > 0;
    XpcFrame frame{sequence, 0};
    if (hasReply) {
        frame.flags |= kXpcHasReply;
    }
    if (ringFd >= 0) {
        frame.flags |= kXpcHasRing;
    }
    return sendXpcPacket(peerFd, frame, hasReply ? reply : nullptr, hasReply ? length : 0, ringFd);
}

} // namespace quavermint::ipc
