/*
 * Runs the supervisor as a process: it takes a per-user lock, listens on a Unix socket, and feeds
 * requests, ended children and the passing of time to one Supervisor from a single poll loop. A
 * connection is read until its request is whole, waits while the supervisor works, is written to,
 * and is then marked done. Marked connections are closed together at the end of a pass, so
 * references to them stay valid until then. Replies find their connection by id, because an answer
 * may come long after the client has left. After a stop signal the loop keeps running until every
 * agent has ended.
 */
#include "app/launchd/SupervisorServer.h"

#include "app/launchd/AutostartEntry.h"
#include "app/launchd/ControlProtocol.h"
#include "core/log/Log.h"
#include "core/util/PrivateFolder.h"
#include "platform/os/SpareDescriptor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace quavermint::launchd {
namespace {

// Connections beyond this number stay in the socket's backlog, and poll reports the listener as
// readable again on the next pass.
constexpr int kAcceptsPerPass = 16;

// A variable that is set but empty counts as absent. run asks once, so the answer is fixed for the
// life of the supervisor.
bool graphicalSession() {
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            return true;
        }
    }
    return false;
}

// Leaves -1 behind, so a second call does nothing and the destructor can follow a failed setUp
// that has already closed the listener.
void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
    }
    fd = -1;
}

} // namespace

SupervisorServer::SupervisorServer(LaunchdPaths paths, std::shared_ptr<IAgentLauncher> launcher)
    : paths_(std::move(paths)), launcher_(std::move(launcher)) {}

// The order matters: the socket path is removed while the lock is still held. If the lock went
// first, a new supervisor could bind its own socket at that path and then have it deleted here.
SupervisorServer::~SupervisorServer() {
    closeAllConnections();
    if (listenFd_ >= 0) {
        ::unlink(paths_.socket().c_str());
    }
    closeFd(listenFd_);
    closeFd(signalFd_);
    closeFd(lockFd_);
}

// Returns 1 when the folder, lock or socket cannot be set up, and 0 both after a normal end and
// when another supervisor holds the lock.
int SupervisorServer::run(bool loadAtLogin) {
    if (const auto problem = util::preparePrivateFolder(paths_.controlFolder)) {
        QM_LOG_ERROR("launchd: control folder {} is unusable: {}", paths_.controlFolder.string(), problem->describe());
        return 1;
    }
    // Opened without O_TRUNC, because at this point another supervisor may hold the lock and its
    // pid must stay readable. O_NOFOLLOW makes the open fail if the path is a symbolic link.
    lockFd_ = ::open(paths_.lock().c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lockFd_ < 0) {
        QM_LOG_ERROR("launchd: cannot open {}: {}", paths_.lock().string(), std::strerror(errno));
        return 1;
    }
    // The lock lasts as long as lockFd_ stays open, so the descriptor is kept until the
    // destructor. LOCK_NB makes a second supervisor leave instead of queueing.
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        QM_LOG_INFO("launchd: another supervisor of this user runs; leaving");
        return 0;
    }
    // The lock file names the supervisor, for people and tests that want to stop it.
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(lockFd_, 0) != 0 || ::pwrite(lockFd_, pid.data(), pid.size(), 0) < 0) {
        QM_LOG_WARN("launchd: cannot record the pid in {}", paths_.lock().string());
    }
    // Has to come before any agent is started: it blocks SIGCHLD, so a child that ends during
    // loadAgentsIn leaves a pending signal for serve to read.
    if (!setUp()) {
        return 1;
    }
    SupervisorSetup setup;
    setup.uid = ::getuid();
    setup.launcher = launcher_;
    setup.now = [] { return std::chrono::steady_clock::now(); };
    setup.disabledListFile = paths_.disabledList;
    setup.graphicalSession = graphicalSession();
    // The entry names the supervisor's own program, whichever agent was accepted. A failed write
    // is only logged and does not keep the agent from loading.
    setup.onAgentAccepted = [entry = paths_.autostartEntry](const std::filesystem::path&) {
        if (!ensureAutostartEntry(entry, supervisorProgram())) {
            QM_LOG_WARN("launchd: could not write the login entry {}", entry.string());
        }
    };
    supervisor_ = std::make_unique<Supervisor>(std::move(setup));
    QM_LOG_INFO("launchd: supervising gui/{} on {}", ::getuid(), paths_.socket().string());
    if (loadAtLogin) {
        supervisor_->loadAgentsIn(paths_.agentsFolder);
    }
    serve();
    QM_LOG_INFO("launchd: every agent has ended; leaving");
    return 0;
}

bool SupervisorServer::setUp() {
    sigset_t handled;
    sigemptyset(&handled);
    // These must be blocked for signalfd to deliver them; otherwise their normal disposition would
    // apply, and SIGTERM would end the process without booting out the agents.
    for (const int signalNumber : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) {
        sigaddset(&handled, signalNumber);
    }
    ::sigprocmask(SIG_BLOCK, &handled, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    signalFd_ = ::signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);

    const std::string socketPath = paths_.socket().string();
    sockaddr_un address{};
    // Uses >= because the terminating zero needs a place too: with Linux's 108-byte sun_path the
    // longest path that fits is 107 bytes.
    if (socketPath.size() >= sizeof address.sun_path) {
        QM_LOG_ERROR("launchd: socket path too long: {}", socketPath);
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ::unlink(socketPath.c_str()); // a stale socket of an earlier supervisor; we hold the lock
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // The mode is narrowed between bind and listen, and no client can connect until listen has
    // succeeded.
    if (signalFd_ < 0 || listenFd_ < 0 ||
        ::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(socketPath.c_str(), 0600) != 0 || ::listen(listenFd_, 16) != 0) {
        QM_LOG_ERROR("launchd: cannot listen on {}: {}", socketPath, std::strerror(errno));
        closeFd(listenFd_);
        return false;
    }
    return true;
}

void SupervisorServer::serve() {
    std::vector<pollfd> fds;
    std::vector<std::uint64_t> ids; // the connection behind fds[2 + i]
    // A stop signal alone does not end the loop; ended children must still be reaped and overdue
    // ones killed until no job is left.
    while (!(stopping_ && supervisor_->idle())) {
        // The first two slots are fixed and connections start at index 2. While stopping, the
        // listener is replaced by -1, which poll skips, so no new clients are taken but the
        // numbering holds.
        fds.assign({{signalFd_, POLLIN, 0}, {stopping_ ? -1 : listenFd_, POLLIN, 0}});
        ids.clear();
        for (const auto& [id, connection] : connections_) {
            const short events = connection.stage == Stage::reading   ? POLLIN
                                 : connection.stage == Stage::writing ? POLLOUT
                                                                      : 0; // hang-ups are reported anyway
            fds.push_back({connection.fd, events, 0});
            ids.push_back(id);
        }
        if (::poll(fds.data(), fds.size(), pollTimeout(Clock::now())) < 0 && errno != EINTR) {
            QM_LOG_ERROR("launchd: poll failed: {}", std::strerror(errno));
            break;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            readSignals();
        }
        if ((fds[1].revents & POLLIN) != 0) {
            acceptConnections();
        }
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const short revents = fds[i + 2].revents;
            // Looked up again and checked for done, because reading signals or another client's
            // request earlier in this pass may have sent this connection its reply.
            const auto found = connections_.find(ids[i]);
            if (revents == 0 || found == connections_.end() || found->second.done) {
                continue;
            }
            Connection& connection = found->second;
            if (connection.stage == Stage::reading) {
                readRequest(ids[i]); // reads the end of the stream too
            } else if (connection.stage == Stage::writing && (revents & POLLOUT) != 0) {
                sendReply(connection);
            } else if ((revents & (POLLHUP | POLLERR)) != 0) {
                connection.done = true; // gave up waiting; the supervisor's answer goes nowhere
            }
        }
        expireConnections(Clock::now());
        refusals_.flush(Clock::now(), [](std::int64_t uid, std::uint64_t count) {
            QM_LOG_WARN("launchd: refused {} more connection(s) from uid {} in the last minute", count, uid);
        });
        closedUnanswered_.flush(Clock::now(), [](std::int64_t, std::uint64_t count) {
            QM_LOG_WARN("launchd: closed {} more connection(s) unanswered in the last minute", count);
        });
        supervisor_->runDue();
        // Comes last, so that whatever this pass has marked done is closed before the next poll
        // list is built.
        closeDoneConnections();
    }
    closeAllConnections();
}

// The result is in milliseconds for poll: 0 when something is overdue, at most 60,000, and -1 to
// wait without limit when nothing is pending.
int SupervisorServer::pollTimeout(Clock::time_point now) const {
    std::optional<Clock::time_point> next = supervisor_->nextDeadline();
    for (const auto& [id, connection] : connections_) {
        if (connection.deadline && (!next || *connection.deadline < *next)) {
            next = connection.deadline;
        }
    }
    if (!next) {
        // Refusals held back are reported within a minute even when nothing else happens.
        return refusals_.keyCount() + closedUnanswered_.keyCount() > 0 ? 60'000 : -1;
    }
    // Rounded up, because 0.4 ms cut down to 0 would make poll return at once, again and again,
    // until the deadline really passed.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - now);
    return static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000));
}

void SupervisorServer::readSignals() {
    signalfd_siginfo info{};
    // Reads until the non-blocking descriptor is empty. Further stop signals change nothing once
    // stopping_ is set.
    while (::read(signalFd_, &info, sizeof info) == sizeof info) {
        if (info.ssi_signo == SIGCHLD) {
            reapChildren();
        } else if (!stopping_) {
            QM_LOG_INFO("launchd: signal {}: booting out every agent", info.ssi_signo);
            stopping_ = true;
            supervisor_->shutDown();
        }
    }
}

void SupervisorServer::reapChildren() {
    int status = 0;
    pid_t pid = 0;
    // Pending SIGCHLDs merge into one, so a single signal can stand for several ended children and
    // the loop must go on until none is left. WNOHANG yields 0 while the remaining children still
    // run.
    while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) {
        supervisor_->childExited(pid, status);
    }
}

void SupervisorServer::acceptConnections() {
    // A bounded batch, so that a stream of connections cannot keep one pass from ending.
    for (int accepted = 0; accepted < kAcceptsPerPass; ++accepted) {
        const auto now = Clock::now();
        const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) {
            // A connection that cannot be accepted for lack of descriptors would stay pending and
            // make poll return at once on every pass, so spare_ is used to take it and close it.
            if (os::outOfDescriptors(errno) && spare_.acceptAndClose(listenFd_)) {
                if (const auto verdict = closedUnanswered_.note(0, now); verdict.logNow) {
                    // heldBack counts those passed over silently since the last line, and the 1
                    // adds the present one: 4 held back are reported as 5.
                    QM_LOG_WARN("launchd: out of descriptors; closed {} new connection(s) unanswered since the last line",
                                verdict.heldBack + 1);
                }
                continue;
            }
            return;
        }
        ucred peer{};
        socklen_t size = sizeof peer;
        // The kernel supplies the peer's identity, so the check does not depend on anything the
        // client sends. Only processes with this supervisor's own uid are served.
        if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid()) {
            if (const auto verdict = refusals_.note(peer.uid, now); verdict.logNow) {
                QM_LOG_WARN("launchd: refused {} connection(s) from uid {} since the last line (the latest from pid {})",
                            verdict.heldBack + 1, peer.uid, peer.pid);
            }
            ::close(client);
            continue;
        }
        if (connections_.size() >= kMaxConnections) {
            if (const auto verdict = closedUnanswered_.note(0, now); verdict.logNow) {
                QM_LOG_WARN("launchd: {} connections are open already; closed {} new one(s) unanswered since the last "
                            "line (the latest from pid {})",
                            connections_.size(), verdict.heldBack + 1, peer.pid);
            }
            ::close(client);
            continue;
        }
        // The counter only rises, so a late reply to a closed connection finds no entry instead of
        // reaching a newer client.
        Connection& connection = connections_[nextConnection_++];
        connection.fd = client;
        connection.pid = peer.pid;
        // Covers the whole request. readRequest does not extend it, so a client sending one byte
        // at a time gains no extra time.
        connection.deadline = Clock::now() + kRequestDeadline;
    }
}

void SupervisorServer::readRequest(std::uint64_t id) {
    Connection& connection = connections_.at(id);
    char buffer[4096];
    for (;;) {
        // Each read asks for no more than the room left, so the stored bytes cannot grow past
        // kMaxRequestBytes.
        const std::size_t room = kMaxRequestBytes - connection.bytes.size();
        const ssize_t got = ::recv(connection.fd, buffer, std::min(sizeof buffer, room), 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return; // the rest comes later
        }
        if (got <= 0) {
            QM_LOG_WARN("launchd: pid {} left before its request was whole", connection.pid);
            connection.done = true;
            return;
        }
        connection.bytes.append(buffer, static_cast<std::size_t>(got));
        std::vector<std::string> request;
        std::size_t used = 0;
        switch (parseRequest(connection.bytes, request, used)) {
        case RequestParse::incomplete:
            continue;
        case RequestParse::invalid:
            QM_LOG_WARN("launchd: unreadable request from pid {}", connection.pid);
            connection.done = true;
            return;
        case RequestParse::complete:
            // Stage, deadline and buffer are set before handle is called, because the reply may
            // come inside that call. answer then sets all three for writing, and changing them
            // afterwards would undo its work. Without a deadline, a boot-out can wait as long as
            // the agent takes.
            connection.stage = Stage::answering;
            connection.deadline.reset();
            connection.bytes.clear();
            // The answer may come at once or much later (bootout waits for the process to end).
            supervisor_->handle(request, [this, id](const Supervisor::Reply& reply) { answer(id, reply); });
            return;
        }
    }
}

void SupervisorServer::answer(std::uint64_t id, const Supervisor::Reply& reply) {
    const auto found = connections_.find(id);
    if (found == connections_.end() || found->second.done) {
        return; // the client has gone
    }
    Connection& connection = found->second;
    connection.stage = Stage::writing;
    connection.bytes = encodeReply({reply.exitCode, reply.output});
    connection.deadline = Clock::now() + kReplyDeadline;
    // Tries to send straight away; only what the socket does not take waits for POLLOUT in serve.
    sendReply(connection);
}

void SupervisorServer::sendReply(Connection& connection) {
    while (!connection.bytes.empty()) {
        const ssize_t sent = ::send(connection.fd, connection.bytes.data(), connection.bytes.size(),
                                    MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return; // the rest when the client takes it
        }
        if (sent <= 0) {
            break;
        }
        // Drops what was sent, so the next call continues at the right byte: of 5,000 bytes with
        // 3,000 taken, 2,000 remain.
        connection.bytes.erase(0, static_cast<std::size_t>(sent));
    }
    connection.done = true; // sent whole, or the client has gone
}

// Applies to reading and writing only, since a connection waiting for the supervisor's answer has
// no deadline.
void SupervisorServer::expireConnections(Clock::time_point now) {
    for (auto& [id, connection] : connections_) {
        if (!connection.done && connection.deadline && now >= *connection.deadline) {
            QM_LOG_WARN("launchd: pid {} did not {} within {} s; closing its connection", connection.pid,
                        connection.stage == Stage::reading ? "send a whole request" : "take its reply",
                        (connection.stage == Stage::reading ? kRequestDeadline : kReplyDeadline).count());
            connection.done = true;
        }
    }
}

void SupervisorServer::closeDoneConnections() {
    std::erase_if(connections_, [](const auto& entry) {
        if (entry.second.done) {
            ::close(entry.second.fd);
        }
        return entry.second.done;
    });
}

// Runs at the end of serve and again in the destructor, where the map is then already empty. The
// last send matters because the loop can end in the same pass that produced a reply.
void SupervisorServer::closeAllConnections() {
    for (auto& [id, connection] : connections_) {
        if (connection.stage == Stage::writing) {
            sendReply(connection); // what the socket takes now; nobody waits for the rest
        }
        connection.done = true;
    }
    closeDoneConnections();
}

} // namespace quavermint::launchd
