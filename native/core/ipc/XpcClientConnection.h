#pragma once

// A client's end of the XPC stand-in (see XpcPacket.h). Like a connection to a mach service it is
// lazy: the socket is opened by the first exchange and opened again by the next exchange after the
// service went away. Only a service of this process's own uid is talked to. Not thread-safe: one
// user at a time (DriverIPCClient).
#include "core/ipc/Message.h"
#include "core/ipc/UniqueFd.h"

#include <cstdint>
#include <string>

namespace quavermint::ipc {

// What a reply carried.
struct XpcReply {
    bool hasReply = false;         // a reply message came (message.size bytes, at most 256)
    MessageBuffer message;
    UniqueFd ring;                 // the ring's descriptor when the reply handed one over
};

enum class XpcError {
    None,
    ConnectionInvalid,             // no such endpoint, or it belongs to another user
    ConnectionInterrupted,         // the service went away during the exchange
    TimedOut,                      // no reply to this request within the time-out
    BadReply,                      // a reply packet that is not of this transport
};

class XpcClientConnection final {
public:
    explicit XpcClientConnection(std::string serviceName);
    ~XpcClientConnection() = default;
    XpcClientConnection(const XpcClientConnection&) = delete;
    XpcClientConnection& operator=(const XpcClientConnection&) = delete;

    // Sends one request (a whole message, at most 256 bytes) and waits up to `timeoutMs` for the
    // reply to it. Replies to earlier requests that arrive late are dropped together with any
    // descriptor they carry; of the descriptors a reply carries, only the first is kept, and only
    // when the reply says it is a ring. Blocks the calling thread.
    XpcError exchange(const std::uint8_t* request, std::size_t length, XpcReply& reply, int timeoutMs);

    // Closes the socket; the next exchange opens it again.
    void close() { socket_.reset(); }
    bool isOpen() const { return socket_.valid(); }
    const std::string& serviceName() const { return serviceName_; }

    // The error's text as logged.
    static const char* describe(XpcError error);

private:
    bool open();

    std::string serviceName_;
    UniqueFd socket_;
    std::uint32_t nextSequence_ = 1;
};

} // namespace quavermint::ipc
