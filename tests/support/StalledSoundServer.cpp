/*
 * One thread accepts connections on a Unix socket and holds them open without answering. It polls
 * a wake pipe, the listener and its clients together, and the destructor's byte in the pipe ends
 * the loop. The counters are atomic because tests read them from other threads.
 */
#include "support/StalledSoundServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace quavermint::test {

StalledSoundServer::StalledSoundServer() {
    const std::string path = (folder_ / "native").string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating zero must fit too, so a path exactly as long as sun_path is refused.
    if (path.size() >= sizeof(address.sun_path)) {
        throw std::runtime_error("StalledSoundServer: socket path too long: " + path);
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_, 16) != 0 || ::pipe2(wakePipe_, O_CLOEXEC) != 0) {
        if (listener_ >= 0) {
            ::close(listener_);
        }
        throw std::runtime_error("StalledSoundServer: cannot listen on " + path);
    }
    // Started last, because run() uses the listener and the pipe at once.
    thread_ = std::thread([this] { run(); });
}

StalledSoundServer::~StalledSoundServer() {
    const char stop = 's';
    [[maybe_unused]] const auto written = ::write(wakePipe_[1], &stop, 1);
    // Joined before the descriptors close, since the thread may still be polling them.
    thread_.join();
    ::close(listener_);
    ::close(wakePipe_[0]);
    ::close(wakePipe_[1]);
}

std::string StalledSoundServer::address() const {
    return "unix:" + (folder_ / "native").string();
}

// Accepts, then only watches each connection for its client's end; never reads what it is sent
// beyond noticing the end.
void StalledSoundServer::run() {
    std::vector<int> clients;
    for (;;) {
        std::vector<pollfd> watched{{wakePipe_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        for (const int client : clients) {
            // POLLIN is left out: unread data would make every poll return at once.
            watched.push_back({client, POLLRDHUP, 0});
        }
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            continue;
        }
        if (watched[0].revents != 0) {
            break;
        }
        std::vector<int> open;
        // Entries 0 and 1 are the pipe and the listener.
        for (std::size_t i = 2; i < watched.size(); ++i) {
            if ((watched[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
                ::close(watched[i].fd);
                ++givenUp_;
            } else {
                open.push_back(watched[i].fd);
            }
        }
        clients = std::move(open);
        if ((watched[1].revents & POLLIN) != 0) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                clients.push_back(client);
                ++accepted_;
            }
        }
    }
    // Clients still connected at the end are closed without counting as given up.
    for (const int client : clients) {
        ::close(client);
    }
}

} // namespace quavermint::test
