#pragma once

// TCP listeners on 127.0.0.1 for tests of code that speaks to servers. Header-only.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace quavermint::test {

// A listening TCP socket on 127.0.0.1 at a free port (stored in `port`); throws when it cannot
// listen. The caller closes it.
inline int listenOnLoopback(int& port, int backlog = 4) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, backlog) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port = ntohs(address.sin_port);
    return fd;
}

// A listener that never accepts: a client's connection completes in the kernel's queue and its
// request is never answered, as with a server that hangs.
class SilentTcpListener final {
public:
    SilentTcpListener() : fd_(listenOnLoopback(port_)) {}
    ~SilentTcpListener() { ::close(fd_); }
    SilentTcpListener(const SilentTcpListener&) = delete;
    SilentTcpListener& operator=(const SilentTcpListener&) = delete;

    // "http://127.0.0.1:<port>" + path
    std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    // True once a client's connection waits in the queue.
    bool connectionWaiting() const {
        pollfd entry{fd_, POLLIN, 0};
        return ::poll(&entry, 1, 0) > 0;
    }

private:
    int port_ = 0;
    int fd_ = -1;
};

} // namespace quavermint::test
