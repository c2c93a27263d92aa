// The sandbox endpoint as a peer may write to it: the input is a series of packets (each a 16-bit
// little-endian length, then that many bytes of frame and message). The service's listener reads
// each packet, checks it and hands valid requests to the real handlers; the peer then goes away.
#include "ServiceUnderFuzz.h"

#include "core/ipc/XpcPacket.h"
#include "service/DaemonXpcListener.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace {

using namespace quavermint;

const std::string& endpointName() {
    static const std::string name = "qm-fuzz-xpc-" + std::to_string(::getpid());
    return name;
}

DaemonXpcListener& listener() {
    static const std::unique_ptr<DaemonXpcListener> instance = DaemonXpcListener::start(
        endpointName(), "/qm-fuzz-ring",
        [](int client, std::uint32_t type, const std::uint8_t* payload, std::uint32_t length, std::uint8_t* reply) {
            return fuzz::ServiceUnderFuzz::instance().dispatch(client, type, payload, length, reply);
        },
        [](int client) { fuzz::ServiceUnderFuzz::instance().clientGone(client); });
    if (!instance) {
        __builtin_trap();
    }
    return *instance;
}

int connectPeer() {
    sockaddr_un address{};
    const std::size_t length = ipc::makeAbstractAddress(endpointName(), address);
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), static_cast<socklen_t>(length)) != 0) {
        __builtin_trap();
    }
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    DaemonXpcListener& endpoint = listener();
    const int peer = connectPeer();
    endpoint.drain();
    while (size >= 2) {
        const std::size_t length = std::min<std::size_t>(data[0] | (std::size_t{data[1]} << 8), size - 2);
        if (::send(peer, data + 2, length, MSG_NOSIGNAL) < 0) {
            break;
        }
        data += 2 + length;
        size -= 2 + length;
        endpoint.drain();
        std::uint8_t reply[ipc::kXpcMaxPacket];
        while (::recv(peer, reply, sizeof reply, MSG_DONTWAIT) > 0) {
        }
    }
    ::close(peer);
    while (endpoint.peerCount() != 0) {
        endpoint.drain();
    }
    return 0;
}
