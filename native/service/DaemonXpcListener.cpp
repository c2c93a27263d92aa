/*
 * Serves requests over a packet socket, one pass at a time. drain first lets acceptPeers take in
 * new peers through the gate, then reads at most one request from each and passes it to the
 * dispatch function, which writes the reply into a buffer of serve. If that reply is a successful
 * StartCapture, serve opens the ring and sends its descriptor along. A peer that closed or could
 * not be answered goes through dropPeer, the one place that reports it as gone.
 */
#include "service/DaemonXpcListener.h"

#include "core/ring/SharedRingMapping.h"
#include "core/ipc/IPCSocket.h"
#include "core/ipc/Message.h"
#include "core/ipc/Payloads.h"
#include "core/ipc/ProtocolConstants.h"
#include "core/log/Log.h"
#include "service/AcceptLimits.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <algorithm>

namespace quavermint {

namespace {

bool xpcTurnedOff() {
    const char* value = std::getenv(ipc::kXpcFallbackEnv);
    return value != nullptr && std::strcmp(value, "0") == 0;
}

// A StartCapture reply that says "ok": the only reply that carries the ring.
bool isSuccessfulStartReply(const std::uint8_t* reply, std::uint32_t length) {
    // The reply must hold the header and a 4-byte status before either is read; a length of 0,
    // when no handler answered, ends here.
    if (length < ipc::kHeaderSize + sizeof(std::uint32_t)) {
        return false;
    }
    const ipc::MessageHeader header = ipc::readHeader(reply);
    if (header.type != ipc::replyTypeFor(ipc::MessageType::StartCapture) || header.payloadLength < 4) {
        return false;
    }
    std::uint32_t status = 0;
    std::memcpy(&status, reply + ipc::kHeaderSize, sizeof status);
    return status == 0;
}

} // namespace

std::unique_ptr<DaemonXpcListener> DaemonXpcListener::start(const std::string& serviceName, std::string ringName,
                                                            IPCServer::MessageFunction dispatch,
                                                            IPCServer::ClientGoneFunction gone,
                                                            IPCServer::Clock clock) {
    if (xpcTurnedOff()) {
        QM_LOG_INFO("XPC listener: disabled by QUAVERMINT_XPC_FALLBACK=0");
        return nullptr;
    }
    std::unique_ptr<DaemonXpcListener> xpc(
        new DaemonXpcListener(std::move(ringName), std::move(dispatch), std::move(gone), std::move(clock)));
    // Non-blocking: the gate accepts until the queue is empty.
    if (!xpc->listener.listen(serviceName) || !ipc::setNonBlocking(xpc->listener.fd())) {
        QM_LOG_WARN("XPC listener: could not listen on the socket '{}'", serviceName);
        return nullptr;
    }
    QM_LOG_INFO("XPC listener: started on the socket '{}'", serviceName);
    return xpc;
}

DaemonXpcListener::DaemonXpcListener(std::string ringName, IPCServer::MessageFunction dispatch,
                                     IPCServer::ClientGoneFunction gone, IPCServer::Clock clock)
    : ringName(std::move(ringName)), dispatch(std::move(dispatch)), gone(std::move(gone)), clock(std::move(clock)) {}

DaemonXpcListener::~DaemonXpcListener() {
    cancel();
}

std::vector<int> DaemonXpcListener::descriptors() const {
    std::vector<int> fds;
    appendDescriptors(fds);
    return fds;
}

void DaemonXpcListener::appendDescriptors(std::vector<int>& out) const {
    if (listener.isListening()) {
        out.push_back(listener.fd());
    }
    for (const Peer& peer : peers) {
        out.push_back(peer.fd);
    }
}

int DaemonXpcListener::drain() {
    acceptPeers();
    int served = 0;
    // dropPeer erases from peers while this loop runs, which would invalidate iterators into it;
    // walking a copy avoids that. Peers accepted a moment ago are in the copy and may be served in
    // this same pass.
    const std::vector<Peer> snapshot = peers; // the dispatch function may not touch peers, but be safe
    for (const Peer& peer : snapshot) {
        ipc::XpcRequest request;
        switch (ipc::receiveXpcRequest(peer.fd, request, 0)) {
        case ipc::XpcRequestResult::Request:
            ++served;
            if (!serve(peer, request)) {
                dropPeer(peer.fd);
            }
            break;
        case ipc::XpcRequestResult::Closed:
            dropPeer(peer.fd);
            break;
        case ipc::XpcRequestResult::Ignored: // malformed: no reply is due
        case ipc::XpcRequestResult::Nothing:
            break;
        }
    }
    return served;
}

void DaemonXpcListener::cancel() {
    listener.close();
    for (const Peer& peer : peers) {
        ipc::closeSocket(peer.fd);
    }
    // Emptying the list lets cancel run again: the destructor calls it after runDaemon already
    // has, and no peer's descriptor is closed twice.
    peers.clear();
}

void DaemonXpcListener::acceptPeers() {
    const auto now = clock();
    gate.flushLog(now);
    const auto countOf = [this](pid_t pid) {
        return static_cast<std::size_t>(std::count_if(peers.begin(), peers.end(), [pid](const Peer& p) { return p.pid == pid; }));
    };
    // Connections turned away count too: after 64 of them in one pass the rest wait for the next,
    // even if no peer was admitted.
    for (int accepted = 0; accepted < kMaxAcceptsPerPass && listener.isListening(); ++accepted) {
        // Admitted peers are non-blocking: a reply the peer does not take must not hold up the loop.
        const AcceptGate::Admission admission = gate.next(listener.fd(), peers.size(), countOf, now);
        if (admission.outcome == AcceptGate::Admission::Outcome::none) {
            return;
        }
        if (admission.outcome == AcceptGate::Admission::Outcome::admitted) {
            // The gate is given the size of peers and countOf anew on each round, so a peer added
            // here already counts when the next connection is judged.
            peers.push_back(Peer{admission.fd, nextPeerId--, admission.pid});
        }
    }
}

bool DaemonXpcListener::serve(const Peer& peer, const ipc::XpcRequest& request) {
    const ipc::MessageHeader header = request.message.header();
    std::uint8_t reply[ipc::kMaxMessageSize] = {};
    std::uint32_t length = 0;
    if (dispatch) {
        const std::uint8_t* payload = header.payloadLength > 0 ? request.message.payload() : nullptr;
        // The length is capped at the size of the reply buffer, so a larger value from the
        // dispatch function cannot make the send run past its end.
        length = std::min<std::uint32_t>(dispatch(peer.id, header.type, payload, header.payloadLength, reply),
                                         ipc::kMaxMessageSize);
    }
    int ringFd = -1;
    if (isSuccessfulStartReply(reply, length)) {
        SharedRingMapping::Failure failure;
        ringFd = SharedRingMapping::openDescriptor(ringName, &failure);
        if (ringFd < 0) {
            QM_LOG_WARN("XPC: could not map ring to hand to client {}", peer.id);
        }
    }
    // Called even when the length is 0, with null in place of the buffer and the sequence of the
    // request it belongs to. A false result goes back to drain, which drops the peer.
    const bool sent = ipc::sendXpcReply(peer.fd, request.sequence, length > 0 ? reply : nullptr, length, ringFd);
    if (ringFd >= 0) {
        if (sent) {
            QM_LOG_INFO("XPC: handed ring to sandboxed client {} as a descriptor", peer.id);
        }
        ::close(ringFd); // the peer has its own copy of the descriptor
    }
    return sent;
}

void DaemonXpcListener::dropPeer(int fd) {
    const auto it = std::find_if(peers.begin(), peers.end(), [fd](const Peer& p) { return p.fd == fd; });
    if (it == peers.end()) {
        return;
    }
    // The id is copied before erase destroys the entry, and the peer is out of the list before the
    // client-gone function runs, so peerCount no longer includes it by then.
    const int id = it->id;
    ipc::closeSocket(fd);
    peers.erase(it);
    if (gone) {
        gone(id);
    }
}

} // namespace quavermint
