/*
 * Serves the control socket in passes of poll(): dead clients go first, then new ones are
 * accepted, backlogs flushed and messages read. Bytes gather in a client's inbox until the message
 * is whole; it then goes to the message function, and the reply is sent at once or left in the
 * backlog. A failure met while a Client reference is in use only sets dropMarked, and
 * dropMarkedClients() removes the client once nothing walks the list. Handlers can cause drops
 * too, through broadcast(), so descriptors and serials are carried across calls, not pointers.
 */
#include "service/IPCServer.h"

#include "core/ipc/IPCSocket.h"
#include "core/ipc/Message.h"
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

// MSG_PEEK leaves the byte for receiveSome(). Only 0, the end of the stream, counts as closed; an
// error or an empty socket gives -1 and counts as open.
bool peerClosed(int fd) {
    char byte = 0;
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// Bytes sent without waiting; -1 when the socket failed (EAGAIN counts as 0 sent).
ssize_t sendSome(int fd, const std::uint8_t* bytes, std::size_t length) {
    for (;;) {
        // Without MSG_NOSIGNAL, writing to a peer that has gone would raise SIGPIPE, which by
        // default ends the process.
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

IPCServer::IPCServer(std::string socketPath, Clock clock) : socketPath(std::move(socketPath)), clock(std::move(clock)) {}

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
    // Guards the unlink too: a second stop(), such as the destructor's, must not remove a path
    // that another process may have bound since.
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
    // Order matters: the listening socket is at 0, client i at i + 1, and the extra descriptors
    // come last. With two clients and one extra, the clients are at 1 and 2 and the extra at 3,
    // whose result is never looked at here.
    fds.assign(1, pollfd{listenFd, POLLIN, 0});
    entries.clear();
    for (const Client& client : clients) {
        // POLLOUT is asked for only while something waits. An idle socket is nearly always
        // writable, so asking every time would end each wait at once.
        const short events = static_cast<short>(POLLIN | (client.backlog.empty() ? 0 : POLLOUT));
        fds.push_back({client.fd, events, 0});
        entries.push_back({client.fd, client.serial});
    }
    for (int fd : alsoWakeOn) {
        fds.push_back({fd, POLLIN, 0});
    }
    const int ready = ::poll(fds.data(), fds.size(), waitMs(timeoutMs));
    gate.flushLog(clock());
    if (ready <= 0) {
        // Needed on this path as well, since waitMs() may have shortened the wait just for a
        // deadline.
        dropLateClients();
        return 0; // nothing, or a signal: the caller looks at its flags
    }

    std::vector<char>& dead = passDead;
    dead.assign(entries.size(), 0);
    // Drops come before accepts, so the gate counts only clients that are still there. The dead
    // flag outlives the drop and keeps the later loops off the entry.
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
    // Flushing before reading makes room in the backlog for the replies that the next loop may
    // add.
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
    // Comes after reading, so a message completed in this pass is served even if its deadline has
    // just gone by. It also removes clients marked during the flushes and reads above.
    dropLateClients();
    return handled;
}

// Shortens the wait to the nearest message deadline. With 350 ms left, a time-out of -1 becomes
// 350, while a time-out of 100 stays 100.
int IPCServer::waitMs(int timeoutMs) const {
    std::optional<std::chrono::steady_clock::time_point> soonest;
    for (const Client& client : clients) {
        if (client.messageDeadline && (!soonest || *client.messageDeadline < *soonest)) {
            soonest = client.messageDeadline;
        }
    }
    if (!soonest) {
        return timeoutMs;
    }
    // Rounded up: 0.4 ms left becomes 1, where rounding down would give 0 and make the loop spin
    // until the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*soonest - clock()).count();
    // An overdue message gives 0. A negative value would make poll() wait without limit.
    const int untilDeadline = static_cast<int>(std::clamp<std::int64_t>(left, 0, 60'000));
    return timeoutMs < 0 ? untilDeadline : std::min(timeoutMs, untilDeadline);
}

void IPCServer::dropLateClients() {
    const auto now = clock();
    for (Client& client : clients) {
        if (client.messageDeadline && now >= *client.messageDeadline && !client.dropMarked) {
            QM_LOG_WARN("IPCServer: client fd={} sent {} bytes of a message and not the rest within {} ms; dropping it",
                        client.fd, client.received, kMessageDeadline.count());
            client.dropMarked = true;
        }
    }
    dropMarkedClients();
}

void IPCServer::broadcast(const std::uint8_t* bytes, std::size_t length, int exceptFd) {
    for (Client& client : clients) { // queueSend never changes the list
        if (client.fd != exceptFd) {
            queueSend(client, bytes, length);
        }
    }
    // May remove the very client whose message is being handled, so handleClient() looks it up
    // again before replying.
    dropMarkedClients();
}

std::vector<int> IPCServer::clientIds() const {
    std::vector<int> ids;
    for (const Client& client : clients) {
        ids.push_back(client.fd);
    }
    return ids;
}

std::size_t IPCServer::clientsOf(pid_t pid) const {
    return static_cast<std::size_t>(
        std::count_if(clients.begin(), clients.end(), [pid](const Client& c) { return c.pid == pid; }));
}

int IPCServer::acceptClients() {
    int handled = 0;
    const auto countOf = [this](pid_t pid) { return clientsOf(pid); };
    // The bound keeps a burst of connections from holding up the clients already served. Those
    // turned away count towards it, and what is left in the queue makes the next poll() return.
    for (int accepted = 0; accepted < kMaxAcceptsPerPass; ++accepted) {
        const AcceptGate::Admission admission = gate.next(listenFd, clients.size(), countOf, clock());
        if (admission.outcome == AcceptGate::Admission::Outcome::none) {
            break;
        }
        if (admission.outcome == AcceptGate::Admission::Outcome::turnedAway) {
            continue;
        }
        Client client;
        client.fd = admission.fd;
        client.serial = nextSerial++;
        client.pid = admission.pid;
        // This can move the whole list, so the descriptor is passed on, not a pointer.
        clients.push_back(std::move(client));
        // A client that sent its first request with the connection is answered in this pass.
        handled += handleClient(admission.fd);
    }
    dropMarkedClients();
    return handled;
}

// Works in two stages: the header first, then as many bytes as it announces. A header announcing
// 12 bytes raises `want` from kHeaderSize to kHeaderSize + 12; one announcing none completes the
// message without another recv().
bool IPCServer::receiveSome(Client& client) {
    for (;;) {
        std::size_t want = ipc::kHeaderSize;
        if (client.received >= ipc::kHeaderSize) {
            const ipc::MessageHeader header = ipc::readHeader(client.inbox.data());
            // Checked before payloadLength is used, because that length decides how much recv()
            // may write into the inbox.
            if (!ipc::isValidHeader(header)) {
                client.dropMarked = true; // a bad header: nothing after it can be trusted
                return false;
            }
            want += header.payloadLength;
        }
        if (client.received == want) {
            return true;
        }
        // Only this message's bytes: the next one stays in the socket, which keeps it readable.
        const ssize_t got = ::recv(client.fd, client.inbox.data() + client.received, want - client.received,
                                   MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Set once per message, so sending single bytes does not extend it. A client that has
            // sent nothing has no deadline and may stay idle.
            if (client.received > 0 && !client.messageDeadline) {
                client.messageDeadline = clock() + kMessageDeadline;
            }
            return false; // the rest comes later
        }
        if (got <= 0) {
            client.dropMarked = true; // closed part-way, or broken
            return false;
        }
        client.received += static_cast<std::size_t>(got);
    }
}

int IPCServer::handleClient(int fd) {
    Client* client = find(fd);
    if (client == nullptr || client->dropMarked || client->dropping || !receiveSome(*client)) {
        return 0;
    }
    // The handler gets a copy because it may cause clients to be dropped, which moves or destroys
    // the inbox. For the same reason `client` is not used after the call.
    std::uint8_t buffer[ipc::kMaxMessageSize];
    std::copy_n(client->inbox.begin(), client->received, buffer);
    const ipc::MessageHeader header = ipc::readHeader(buffer);
    client->received = 0;
    client->messageDeadline.reset();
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

// Sends directly only when nothing is waiting; otherwise new bytes would overtake older ones. If
// the socket takes 16 of 40 bytes, the other 24 go to the backlog.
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
    // A backlog of exactly kMaxBacklogBytes is still allowed. The whole client goes, not just this
    // message: part of it may be sent already, and the reader could not find the next header.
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

// Descriptors are collected first because dropClient() erases from the list. One that has gone by
// its turn is ignored there.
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
    // Set before the callback, which may broadcast and so come back to dropMarkedClients(); the
    // flag stops a second drop and further sends.
    client->dropping = true;
    // Still in the list while the client-gone function runs (the handlers rely on that).
    if (onClientGone) {
        onClientGone(fd);
    }
    // Closed only after the callback, so the system cannot give the number to another socket while
    // it still names this client.
    ipc::closeSocket(fd);
    std::erase_if(clients, [fd](const Client& c) { return c.fd == fd; });
}

// The pointer holds only until the list next changes.
IPCServer::Client* IPCServer::find(int fd) {
    auto it = std::find_if(clients.begin(), clients.end(), [fd](const Client& c) { return c.fd == fd; });
    return it == clients.end() ? nullptr : &*it;
}

// If descriptor 7 was closed and given to a new client, a snapshot with serial 3 does not match
// the new serial 4, and the result is null.
IPCServer::Client* IPCServer::find(int fd, std::uint64_t serial) {
    Client* client = find(fd);
    return client != nullptr && client->serial == serial ? client : nullptr;
}

} // namespace quavermint
