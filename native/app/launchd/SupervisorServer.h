#pragma once

// The supervisor process around Supervisor: takes the per-user lock, listens on the control socket
// in the private control folder, answers launchctl requests from processes of this user only
// (SO_PEERCRED), reaps ended children and runs due KeepAlive respawns and SIGKILLs. SIGTERM, SIGINT
// and SIGHUP boot every agent out and end it. One thread.
//
// No client can hold that thread: connections are non-blocking and served as their bytes come, a
// request must arrive whole within kRequestDeadline of the connection and a reply be taken within
// kReplyDeadline, and at most kMaxConnections are open at once (later ones are closed at once).
// While a slow client trickles its bytes in, other requests are answered and agents respawned.
#include "app/launchd/LaunchdPaths.h"
#include "app/launchd/Supervisor.h"
#include "core/log/PerKeyLogLimiter.h"
#include "platform/os/SpareDescriptor.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace quavermint::launchd {

class SupervisorServer final {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kRequestDeadline{2};
    static constexpr std::chrono::seconds kReplyDeadline{2};
    static constexpr std::size_t kMaxConnections = 64;

    // Starts nothing; run() does.
    SupervisorServer(LaunchdPaths paths, std::shared_ptr<IAgentLauncher> launcher);
    ~SupervisorServer();
    SupervisorServer(const SupervisorServer&) = delete;
    SupervisorServer& operator=(const SupervisorServer&) = delete;

    // The exit status of the process: 0 after a shutdown or when another supervisor of this user
    // already runs, 1 when the control folder or socket cannot be set up.
    // `loadAtLogin`: load the agents folder first, as at login.
    int run(bool loadAtLogin);

private:
    enum class Stage {
        reading,   // the request is on its way (deadline: the whole request)
        answering, // the supervisor works on it (bootout and kickstart -k wait for the old process)
        writing,   // the reply is on its way (deadline: the whole reply)
    };
    struct Connection {
        int fd = -1;
        pid_t pid = 0;
        Stage stage = Stage::reading;
        std::string bytes; // the request read so far, then the reply not yet sent
        std::optional<Clock::time_point> deadline;
        bool done = false; // closed at the end of the pass
    };

    bool setUp();
    void serve();
    int pollTimeout(Clock::time_point now) const;
    void acceptConnections();
    void readRequest(std::uint64_t id);
    void answer(std::uint64_t id, const Supervisor::Reply& reply);
    void sendReply(Connection& connection);
    void expireConnections(Clock::time_point now);
    void closeDoneConnections();
    void closeAllConnections();
    void reapChildren();
    void readSignals();

    LaunchdPaths paths_;
    std::shared_ptr<IAgentLauncher> launcher_;
    std::unique_ptr<Supervisor> supervisor_;
    int lockFd_ = -1;
    int listenFd_ = -1;
    int signalFd_ = -1;
    bool stopping_ = false;
    std::map<std::uint64_t, Connection> connections_; // by serial, never reused
    std::uint64_t nextConnection_ = 1;
    os::SpareDescriptor spare_;
    // What others can make us log: refused uids, and connections closed unanswered (key 0).
    PerKeyLogLimiter refusals_{std::chrono::minutes(1), 16};
    PerKeyLogLimiter closedUnanswered_{std::chrono::minutes(1), 1};
};

} // namespace quavermint::launchd
