/*
 * Sends one line over a Unix stream socket and collects the reply until the peer closes. Closing
 * the sending side tells the peer that no more input follows, and its own close marks the end of
 * the answer, as the reply has no other terminator. Each call opens its own connection, which
 * Descriptor closes on every return path.
 */
#include "driver/host/ServerCommand.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace quavermint::driverhost {

namespace {

class Descriptor final {
public:
    explicit Descriptor(int fd_) : fd(fd_) {}
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    // A copy would close the same descriptor twice.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd;
};

bool sendAll(int fd, const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE. A short send
        // advances `sent` and the loop goes on with the rest.
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

std::optional<std::string> sendServerCommand(const std::string& socketPath, const std::string& line,
    std::chrono::milliseconds timeout) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave a byte for its terminator. A newline inside the line would make it more
    // than one command.
    if (socketPath.size() >= sizeof address.sun_path || line.find('\n') != std::string::npos) {
        return std::nullopt;
    }
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.fd < 0 || ::connect(socket.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return std::nullopt;
    }
    if (!sendAll(socket.fd, line + "\n") || ::shutdown(socket.fd, SHUT_WR) != 0) {
        return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string answer;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Must stay ahead of poll, for which a negative timeout means waiting forever. The
        // remainder is cut to whole milliseconds, so 0.4 ms left already counts as expired.
        if (left.count() <= 0) {
            return std::nullopt;
        }
        pollfd ready{socket.fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled <= 0) {
            return std::nullopt;
        }
        char buffer[512];
        const ssize_t n = ::recv(socket.fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // Only an orderly close yields the answer, which may be empty; after a receive error
            // the part already read is discarded.
            return n == 0 ? std::optional<std::string>(answer) : std::nullopt;
        }
        answer.append(buffer, static_cast<std::size_t>(n));
    }
}

} // namespace quavermint::driverhost
