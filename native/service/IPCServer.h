#pragma once

// The service's control socket: a UNIX-domain stream socket (controlSocketPath(), in the user's
// runtime folder) polled from the main loop. Each pass reads at most one message per ready client, hands it to the
// message function and queues the reply. A client is its socket descriptor.
//
// Owned and used by the service's main thread only; nothing is locked. The main loop never waits
// for a client: client sockets are non-blocking; a message may arrive in pieces, which are put
// together per client, but it must be whole within kMessageDeadline of its first byte or the
// client is dropped; what a client has not taken yet waits in a per-client backlog (at most
// kMaxBacklogBytes), and a client that lets it overflow, or whose socket fails, is dropped. Only
// peers of the service's own uid are accepted, and no more clients than AcceptGate allows.
#include "core/ipc/MessageHeader.h"
#include "service/AcceptGate.h"

#include <poll.h>
#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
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
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Unsent bytes one client may have waiting: 256 whole replies or notifications.
    static constexpr std::size_t kMaxBacklogBytes = 64 * 1024;
    // From the first byte of a message to its last.
    static constexpr std::chrono::milliseconds kMessageDeadline{2000};

    explicit IPCServer(std::string socketPath, Clock clock = [] { return std::chrono::steady_clock::now(); });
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

    // Waits at most `timeoutMs` (less when a message's deadline comes sooner) for socket traffic
    // (or for one of `alsoWakeOn` to become readable, which is left for its owner to read) and
    // serves it: drops dead clients, accepts new ones (each served at once), reads what has come of
    // each ready client's message and hands a whole one on, drops clients whose message is late.
    // Returns the number of messages handed to the message function. Survives handlers that drop
    // clients (a broadcast's failed send) in the middle of a pass.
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
        pid_t pid = 0;
        std::vector<std::uint8_t> backlog;
        // The message on its way: `received` bytes of it so far, due whole by `messageDeadline`.
        std::array<std::uint8_t, ipc::kMaxMessageSize> inbox{};
        std::size_t received = 0;
        std::optional<std::chrono::steady_clock::time_point> messageDeadline;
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
    // Reads what is missing of the client's message without waiting; true once it is whole.
    bool receiveSome(Client& client);
    int waitMs(int timeoutMs) const;
    void dropLateClients();
    std::size_t clientsOf(pid_t pid) const;
    void queueSend(Client& client, const std::uint8_t* bytes, std::size_t length);
    void flushBacklog(Client& client);
    void dropMarkedClients();
    void dropClient(int fd);
    Client* find(int fd);
    Client* find(int fd, std::uint64_t serial);

    std::string socketPath;
    Clock clock;
    AcceptGate gate{"IPCServer"};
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
