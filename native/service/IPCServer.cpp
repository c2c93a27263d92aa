#include "service/IPCServer.h"

#include "core/ipc/IPCSocket.h"
#include "core/ipc/MessageHeader.h"
#include "core/log/Log.h"
#include "service/AcceptLimits.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace quavermint {

namespace {

// A flood of connection attempts must not keep one pass from ending.

bool peerClosed(int fd) {
    char byte = 0;
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// Bytes sent without waiting; -1 when the socket failed (EAGAIN counts as 0 sent).
ssize_t sendSome(int fd, const std::uint8_t* bytes, std::size_t length) {
    for (;;) {
        const ssize_t n = ::send(fd, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            return n;
        }
        if (errno == EINTR) {
            continue;
        }
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    }
}

} // namespace

IPCServer::IPCServer(std::string socketPath) : socketPath(std::move(socketPath)) {}

IPCServer::~IPCServer() {
    stop();
}

bool IPCServer::start() {
    if (isListening()) {
        return true;
    }
    const int fd = ipc::createServer(socketPath);
    if (fd < 0) {
        return false;
    }
    ipc::setNonBlocking(fd);
    listenFd = fd;
    return true;
}

void IPCServer::stop() {
    for (Client& client : clients) {
        ipc::closeSocket(client.fd);
    }
    clients.clear();
    if (listenFd >= 0) {
        ipc::closeSocket(listenFd);
        ::unlink(socketPath.c_str());
        listenFd = -1;
    }
}

int IPCServer::poll(int timeoutMs, std::span<const int> alsoWakeOn) {
    if (!isListening()) {
        return 0;
    }
    // The pass works from this snapshot; handlers may drop clients meanwhile, so every entry is
    // looked up again by descriptor and serial before it is used.
    // The lists keep their capacity from pass to pass: a steady pass allocates nothing.
    std::vector<pollfd>& fds = passFds;
    std::vector<PassEntry>& entries = passEntries;
    fds.assign(1, pollfd{listenFd, POLLIN, 0});
    entries.clear();
    for (const Client& client : clients) {
        const short events = static_cast<short>(POLLIN | (client.backlog.empty() ? 0 : POLLOUT));
        fds.push_back({client.fd, events, 0});
        entries.push_back({client.fd, client.serial});
    }
    for (int fd : alsoWakeOn) {
        fds.push_back({fd, POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), timeoutMs) <= 0) {
        return 0; // nothing, or a signal: the caller looks at its flags
    }

    std::vector<char>& dead = passDead;
    dead.assign(entries.size(), 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const short revents = fds[i + 1].revents;
        dead[i] = static_cast<char>((revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 ||
                                    ((revents & POLLIN) != 0 && peerClosed(entries[i].fd)));
        if (dead[i] && find(entries[i].fd, entries[i].serial) != nullptr) {
            dropClient(entries[i].fd);
        }
    }

    int handled = 0;
    if ((fds[0].revents & POLLIN) != 0) {
        handled += acceptClients();
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (dead[i] || (fds[i + 1].revents & POLLOUT) == 0) {
            continue;
        }
        if (Client* client = find(entries[i].fd, entries[i].serial)) {
            flushBacklog(*client);
        }
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!dead[i] && (fds[i + 1].revents & POLLIN) != 0 && find(entries[i].fd, entries[i].serial) != nullptr) {
            handled += handleClient(entries[i].fd);
        }
    }
    dropMarkedClients();
    return handled;
}

void IPCServer::broadcast(const std::uint8_t* bytes, std::size_t length, int exceptFd) {
    for (Client& client : clients) { // queueSend never changes the list
        if (client.fd != exceptFd) {
            queueSend(client, bytes, length);
        }
    }
    dropMarkedClients();
}

std::vector<int> IPCServer::clientIds() const {
    std::vector<int> ids;
    for (const Client& client : clients) {
        ids.push_back(client.fd);
    }
    return ids;
}

int IPCServer::acceptClients() {
    int handled = 0;
    for (int accepted = 0; accepted < kMaxAcceptsPerPass; ++accepted) {
        const int fd = ipc::acceptClient(listenFd, 0);
        if (fd < 0) {
            if (errno == EACCES) {
                continue; // a peer of another user, refused and logged
            }
            break;
        }
        ipc::setNonBlocking(fd);
        clients.push_back(Client{fd, nextSerial++, {}, false, false});
        // A client that sent its first request with the connection is answered in this pass.
        handled += handleClient(fd);
    }
    dropMarkedClients();
    return handled;
}

int IPCServer::handleClient(int fd) {
    std::uint8_t buffer[ipc::kMaxMessageSize];
    ipc::MessageHeader header{};
    const int result = ipc::recvMessage(fd, buffer, header, 0);
    if (result == ipc::kRecvNothing) {
        return 0;
    }
    if (result != ipc::kRecvOk) {
        if (Client* client = find(fd)) {
            client->dropMarked = true; // closed, broken, cut short or a bad header
        }
        return 0;
    }
    if (!onMessage) {
        return 1;
    }
    std::uint8_t reply[ipc::kMaxMessageSize] = {};
    const std::uint8_t* payload = header.payloadLength > 0 ? buffer + ipc::kHeaderSize : nullptr;
    const std::uint32_t replyLength = std::min<std::uint32_t>(
        onMessage(fd, header.type, payload, header.payloadLength, reply), ipc::kMaxMessageSize);
    if (replyLength > 0) {
        if (Client* client = find(fd)) { // the handler may have dropped it
            queueSend(*client, reply, replyLength);
        }
    }
    return 1;
}

void IPCServer::queueSend(Client& client, const std::uint8_t* bytes, std::size_t length) {
    if (client.dropMarked || client.dropping) {
        return;
    }
    if (client.backlog.empty()) {
        const ssize_t sent = sendSome(client.fd, bytes, length);
        if (sent < 0) {
            client.dropMarked = true;
            return;
        }
        bytes += sent;
        length -= static_cast<std::size_t>(sent);
        if (length == 0) {
            return;
        }
    }
    if (client.backlog.size() + length > kMaxBacklogBytes) {
        QM_LOG_WARN("IPCServer: client fd={} is not reading what it is sent ({} bytes waiting); dropping it",
                    client.fd, client.backlog.size());
        client.dropMarked = true;
        return;
    }
    client.backlog.insert(client.backlog.end(), bytes, bytes + length);
}

void IPCServer::flushBacklog(Client& client) {
    const ssize_t sent = sendSome(client.fd, client.backlog.data(), client.backlog.size());
    if (sent < 0) {
        client.dropMarked = true;
        return;
    }
    client.backlog.erase(client.backlog.begin(), client.backlog.begin() + sent);
}

void IPCServer::dropMarkedClients() {
    std::vector<int> marked;
    for (const Client& client : clients) {
        if (client.dropMarked && !client.dropping) {
            marked.push_back(client.fd);
        }
    }
    for (int fd : marked) {
        dropClient(fd);
    }
}

void IPCServer::dropClient(int fd) {
    Client* client = find(fd);
    if (client == nullptr || client->dropping) {
        return;
    }
    client->dropping = true;
    // Still in the list while the client-gone function runs (the handlers rely on that).
    if (onClientGone) {
        onClientGone(fd);
    }
    ipc::closeSocket(fd);
    std::erase_if(clients, [fd](const Client& c) { return c.fd == fd; });
}

IPCServer::Client* IPCServer::find(int fd) {
    auto it = std::find_if(clients.begin(), clients.end(), [fd](const Client& c) { return c.fd == fd; });
    return it == clients.end() ? nullptr : &*it;
}

IPCServer::Client* IPCServer::find(int fd, std::uint64_t serial) {
    Client* client = find(fd);
    return client != nullptr && client->serial == serial ? client : nullptr;
}

} // namespace quavermint
