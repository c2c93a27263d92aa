// The control socket as a client may write to it: the input is the byte stream one client sends.
// The service's server reads it on its own socket, checks each header and hands every message to
// the real handlers; the client then hangs up, which releases whatever it started.
#include "ServiceUnderFuzz.h"

#include "service/IPCServer.h"
#include "support/TempDir.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

using namespace quavermint;

struct Server {
    Server() : folder("qm-fuzz-ctl"), server((folder.path() / "ctl").string()) {
        server.setMessageFunction([](int client, std::uint32_t type, const std::uint8_t* payload, std::uint32_t length,
                                     std::uint8_t* reply) {
            return fuzz::ServiceUnderFuzz::instance().dispatch(client, type, payload, length, reply);
        });
        server.setClientGoneFunction([](int client) { fuzz::ServiceUnderFuzz::instance().clientGone(client); });
        if (!server.start()) {
            __builtin_trap();
        }
    }
    test::TempDir folder;
    IPCServer server;
};

int connectTo(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        __builtin_trap();
    }
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Server service;
    const int client = connectTo(service.server.path());
    for (std::size_t sent = 0; sent < size;) {
        const ssize_t n = ::send(client, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            break; // the server dropped us (bad header): the rest is not read
        }
        sent += static_cast<std::size_t>(n);
        service.server.poll(0);
    }
    ::shutdown(client, SHUT_WR);
    // One message per pass; a stream of at most 4 KiB holds at most 256 of them.
    for (int pass = 0; pass < 300 && service.server.clientCount() != 0; ++pass) {
        service.server.poll(0);
        std::uint8_t replies[4096];
        while (::recv(client, replies, sizeof replies, MSG_DONTWAIT) > 0) {
        }
    }
    ::close(client);
    while (service.server.clientCount() != 0) {
        service.server.poll(1);
    }
    return 0;
}
