/*
 * Runs request-and-reply exchanges over one packet socket that is connected on demand. An exchange
 * opens the socket if needed, sends a numbered request, then reads packets until the one with the
 * same number turns up or the deadline passes. A failed send or a closed peer drops the socket, so
 * the next exchange reconnects; a time-out or a malformed packet keeps it.
 */
#include "core/ipc/XpcClientConnection.h"

#include "core/ipc/IPCSocket.h"
#include "core/ipc/IpcLog.h"
#include "core/ipc/SocketDeadline.h"
#include "core/ipc/XpcPacket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>

namespace quavermint::ipc {

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

XpcClientConnection::XpcClientConnection(std::string serviceName) : serviceName_(std::move(serviceName)) {}

const char* XpcClientConnection::describe(XpcError error) {
    switch (error) {
    case XpcError::None:
        return "no error";
    case XpcError::ConnectionInvalid:
        return "Connection invalid";
    case XpcError::ConnectionInterrupted:
        return "Connection interrupted";
    case XpcError::TimedOut:
        return "reply timed out";
    case XpcError::BadReply:
        return "malformed reply";
    }
    return "unknown XPC error";
}

bool XpcClientConnection::open() {
    sockaddr_un address;
    const std::size_t length = makeAbstractAddress(serviceName_, address);
    if (length == 0) {
        return false;
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), static_cast<socklen_t>(length)) != 0) {
        return false;
    }
    // An abstract socket name has no file permissions, so another local user may have bound it
    // first. The check runs while fd is still local: on a mismatch it closes on return and socket_
    // stays empty.
    if (!isPeerOurs(fd.get())) {
        const auto owner = peerUid(fd.get());
        QM_IPC_LOG_WARN("XPC: '{}' belongs to uid {}, not to this user (uid {}); not talking to it", serviceName_,
                        owner ? static_cast<long>(*owner) : -1L, static_cast<long>(::geteuid()));
        return false;
    }
    socket_ = std::move(fd);
    return true;
}

XpcError XpcClientConnection::exchange(const std::uint8_t* request, std::size_t length, XpcReply& reply,
                                       int timeoutMs) {
    reply = XpcReply{};
    if (!socket_ && !open()) {
        return XpcError::ConnectionInvalid;
    }
    const std::uint32_t sequence = nextSequence_++;
    if (!sendXpcPacket(socket_.get(), XpcFrame{sequence, 0}, request, length)) {
        socket_.reset();
        return XpcError::ConnectionInterrupted;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // The time left is worked out anew on each turn, so dropped late replies can't stretch the
    // wait. If request 5 timed out, request 6 may first read reply 5, skip it and wait on with
    // what remains.
    for (;;) {
        XpcPacket packet;
        switch (receiveXpcPacket(socket_.get(), packet, remainingMs(deadline))) {
        case XpcPacketResult::Nothing:
            return XpcError::TimedOut;
        case XpcPacketResult::Closed:
            socket_.reset();
            return XpcError::ConnectionInterrupted;
        case XpcPacketResult::Received:
            break;
        }
        if (packet.truncated) {
            return XpcError::BadReply;
        }
        if (packet.frame.sequence != sequence) {
            continue; // the late reply to an earlier request; its descriptors close with it
        }
        reply.hasReply = (packet.frame.flags & kXpcHasReply) != 0;
        if (reply.hasReply) {
            reply.message = packet.body;
        }
        // A reply flagged as a ring but without a descriptor still ends in None, so the caller has
        // to look at reply.ring itself.
        if ((packet.frame.flags & kXpcHasRing) != 0 && !packet.descriptors.empty()) {
            reply.ring = std::move(packet.descriptors.front());
        }
        return XpcError::None;
    }
}

} // namespace quavermint::ipc
