#pragma once

// A raw control-socket client for the service's tests: connects, sends whole or broken messages,
// reads replies with a deadline. Blocking; one thread.
#include "core/ipc/IPCSocket.h"
#include "core/ipc/Message.h"
#include "core/ipc/UniqueFd.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <optional>
#include <string>

namespace quavermint::test {

class ControlTestClient {
public:
    explicit ControlTestClient(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path - 1));
        fd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            fd_.reset();
        }
    }

    bool connected() const { return fd_.valid(); }
    int fd() const { return fd_.get(); }

    bool sendRaw(const void* bytes, std::size_t length) { return ipc::sendMessage(fd_.get(), bytes, length); }
    bool send(const ipc::MessageBuffer& message) { return sendRaw(message.data(), message.size); }
    bool send(ipc::MessageType type) { return send(ipc::buildMessage(type)); }

    // The next message, or empty when none came within the deadline or the connection closed.
    std::optional<ipc::MessageBuffer> receive(int timeoutMs = 5000) {
        ipc::MessageBuffer message;
        ipc::MessageHeader header{};
        if (ipc::recvMessage(fd_.get(), message.bytes.data(), header, timeoutMs) != ipc::kRecvOk) {
            return std::nullopt;
        }
        message.size = ipc::kHeaderSize + header.payloadLength;
        return message;
    }

    // True when the service closed the connection (waits at most `timeoutMs`).
    bool closedByPeer(int timeoutMs = 5000) {
        std::uint8_t buffer[ipc::kMaxMessageSize];
        ipc::MessageHeader header{};
        for (;;) {
            const int result = ipc::recvMessage(fd_.get(), buffer, header, timeoutMs);
            if (result == ipc::kRecvClosed) {
                return true;
            }
            if (result != ipc::kRecvOk) {
                return false;
            }
        }
    }

    void close() { fd_.reset(); }

private:
    ipc::UniqueFd fd_;
};

} // namespace quavermint::test
