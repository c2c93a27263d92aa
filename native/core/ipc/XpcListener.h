#pragma once

// The service's end of the XPC stand-in: a listening AF_UNIX SOCK_SEQPACKET socket in the abstract
// namespace (default name "com.quavermint.daemon.xpc-<uid>", see xpcServiceName()). Owned by the
// service's main thread; not thread-safe. Peers are plain descriptors owned by the caller (close
// them with closeSocket); wait for several of them with poll on their descriptors.
//
// Typical use:
//     XpcListener listener;
//     if (!listener.listen(xpcServiceName())) { ... }
//     int peer = listener.acceptPeer(0);                     // -1: none waiting (or refused)
//     XpcRequest request;
//     switch (receiveXpcRequest(peer, request, 0)) {
//     case XpcRequestResult::Request:                       // answer every request, even with no reply
//         sendXpcReply(peer, request.sequence, &reply, ringFdOrMinus1); break;
//     case XpcRequestResult::Ignored: break;                // malformed: no reply is due
//     case XpcRequestResult::Closed: closeSocket(peer); break;  // release what the peer held
//     case XpcRequestResult::Nothing: break;
//     }
#include "core/ipc/Message.h"
#include "core/ipc/UniqueFd.h"

#include <cstdint>
#include <string>

namespace quavermint::ipc {

class XpcListener final {
public:
    XpcListener() = default;
    ~XpcListener() = default;
    XpcListener(const XpcListener&) = delete;
    XpcListener& operator=(const XpcListener&) = delete;

    // Binds the abstract `name` and listens. False (errno set; EADDRINUSE when another process
    // holds the name) on failure. Closes a previous listening socket first.
    bool listen(const std::string& name);

    // The listening descriptor (for poll), -1 when not listening.
    int fd() const { return socket_.get(); }
    bool isListening() const { return socket_.valid(); }

    // Waits up to `timeoutMs` for a peer and accepts it. Returns the peer's descriptor (blocking,
    // close-on-exec), or -1 when none came, the accept failed or the peer runs as another uid
    // (that peer is closed at once and logged; errno EACCES).
    int acceptPeer(int timeoutMs);

    // Stops listening; the name is free again at once. Accepted peers stay open.
    void close() { socket_.reset(); }

private:
    UniqueFd socket_;
};

// One request as the service reads it.
struct XpcRequest {
    std::uint32_t sequence = 0;    // echo it in the reply
    MessageBuffer message;         // header and payload; message.size = 16 + payloadLength
};

enum class XpcRequestResult {
    Request,   // a valid request: answer it with sendXpcReply
    Nothing,   // nothing arrived within the time-out
    Closed,    // the peer has gone
    Ignored,   // a packet that is no valid request (under 16 bytes, bad header, cut payload,
               // oversized); no reply is due, the connection stays
};

// Reads one packet from a peer, waiting up to `timeoutMs`. Descriptors a peer sends are closed.
XpcRequestResult receiveXpcRequest(int peerFd, XpcRequest& request, int timeoutMs);

// Answers the request `sequence`. `reply` null (or `length` 0) sends a reply without a reply
// message (a type without a handler); `ringFd` >= 0 hands the ring over with SCM_RIGHTS (the
// caller keeps its own descriptor). False when the peer has gone (no SIGPIPE) or `length` > 256.
bool sendXpcReply(int peerFd, std::uint32_t sequence, const std::uint8_t* reply, std::size_t length, int ringFd = -1);

inline bool sendXpcReply(int peerFd, std::uint32_t sequence, const MessageBuffer& reply, int ringFd = -1) {
    return sendXpcReply(peerFd, sequence, reply.data(), reply.size, ringFd);
}

} // namespace quavermint::ipc
