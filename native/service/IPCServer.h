#pragma once

// The service's control socket: a UNIX-domain stream socket (controlSocketPath(), in the user's
// runtime folder) polled from the main loop. Each pass reads at most one message per ready client, hands it to the
// message function and queues the reply. A client is its socket descriptor.
//
// Owned and used by the service's main thread only; nothing is locked. The main loop never waits
// for a client: client sockets are non-blocking, what a client has not taken yet waits in a
// per-client backlog (at most kMaxBacklogBytes), and a client that lets it overflow, or whose
// socket fails, is dropped. Only peers of the service's own uid are accepted.
#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace quavermint {

class IPCServer final {
public:
    // Returns the reply's length in bytes written to `reply` (256 bytes), 0 for no reply.
    // `payload` is null when `length` is 0.
    using MessageFunction = std::function<std::uint32_t(int clientId, std::uint32_t type, const std::uint8_t* payload,
                                                        std::uint32_t length, std::uint8_t* reply)>;
    using ClientGoneFunction = std::function<void(int clientId)>;

    // Unsent bytes one client may have waiting: 256 whole replies or notifications.
    static constexpr std::size_t kMaxBacklogBytes = 64 * 1024;

    explicit IPCServer(std::string socketPath);
    ~IPCServer(); // stop()
    IPCServer(const IPCServer&) = delete;
    IPCServer& operator=(const IPCServer&) = delete;

    void setMessageFunction(MessageFunction function) { onMessage = std::move(function); }
    // Called once for each client dropped (hang-up, error, bad header, failed send); not by stop().
    void setClientGoneFunction(ClientGoneFunction function) { onClientGone = std::move(function); }

    // Creates the listening socket (stale socket removed, mode 0600). True at once when already
    // listening; false (errno set) when it cannot be created.
    bool start();

    // Closes every client and the listening socket and removes the socket path.
    void stop();

    // Waits at most `timeoutMs` for socket traffic (or for one of `alsoWakeOn` to become readable,
    // which is left for its owner to read) and serves it: drops dead clients, accepts new ones
    // (each served at once), reads one message from each ready client. Returns the number of
    // messages handed to the message function. Survives handlers that drop clients (a broadcast's
    // failed send) in the middle of a pass.
    int poll(int timeoutMs, std::span<const int> alsoWakeOn = {});

    // Queues `bytes` for every client except `exceptFd` (-1: every client). Clients whose socket
    // fails or whose backlog overflows are dropped after the loop.
    void broadcast(const std::uint8_t* bytes, std::size_t length, int exceptFd = -1);

    bool isListening() const { return listenFd >= 0; }
    std::size_t clientCount() const { return clients.size(); }
    // Descriptors of the connected clients, in accept order.
    std::vector<int> clientIds() const;
    const std::string& path() const { return socketPath; }

private:
    struct Client {
        int fd = -1;
        std::uint64_t serial = 0; // tells a client from a later one that got the same descriptor
        std::vector<std::uint8_t> backlog;
        bool dropMarked = false; // dropped at the end of the pass or broadcast
        bool dropping = false;   // its client-gone call is running; takes nothing more
    };

    // One pass's snapshot of a client: every entry is looked up again by descriptor and serial
    // before it is used, as handlers may drop clients meanwhile.
    struct PassEntry {
        int fd;
        std::uint64_t serial;
    };

    int acceptClients();
    int handleClient(int fd);
    void queueSend(Client& client, const std::uint8_t* bytes, std::size_t length);
    void flushBacklog(Client& client);
    void dropMarkedClients();
    void dropClient(int fd);
    Client* find(int fd);
    Client* find(int fd, std::uint64_t serial);

    std::string socketPath;
    int listenFd = -1;
    std::vector<Client> clients; // in accept order
    // poll()'s working lists, kept for their capacity.
    std::vector<pollfd> passFds;
    std::vector<PassEntry> passEntries;
    std::vector<char> passDead;
    std::uint64_t nextSerial = 1;
    MessageFunction onMessage;
    ClientGoneFunction onClientGone;
};

} // namespace quavermint
