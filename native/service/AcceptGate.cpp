/*
 * Accepts one connection per call and decides whether it may stay. A new descriptor passes four
 * checks in turn: readable peer credentials, the service's own uid, the limit on all clients and
 * the limit per process. A refused connection is closed at once, while an admitted one is handed
 * over open together with its peer's pid. Refusals are logged through per-key limiters that hold
 * back repeats, and flushLog writes out the counts still held, so it has to be called from time to
 * time.
 */
#include "service/AcceptGate.h"

#include "core/log/Log.h"
#include "service/AcceptLimits.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace quavermint {
namespace {

// Room for the uids and processes one minute may bring; beyond it they are counted together.
constexpr std::size_t kLoggedKeys = 64;

} // namespace

AcceptGate::AcceptGate(std::string area)
    : area(std::move(area)), foreignUids(kLogInterval, kLoggedKeys), fullShares(kLogInterval, kLoggedKeys),
      outOfDescriptors(kLogInterval, 1) {}

// clients and clientsOf must count the connections already held, without the new one: a process
// one below kMaxClientsPerProcess is admitted, one at the limit is turned away.
AcceptGate::Admission AcceptGate::next(int listenFd, std::size_t clients,
                                       const std::function<std::size_t(pid_t)>& clientsOf, Clock::time_point now) {
    // The flags are set by the accept itself, so there is no moment in which a child process
    // started by another thread could inherit the descriptor.
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        // errno has to be read straight after the failed accept, before another call can change
        // it. A waiting connection left in the queue would keep the listening socket readable, so
        // it is taken and closed here.
        if (os::outOfDescriptors(errno) && spare.acceptAndClose(listenFd)) {
            if (const auto verdict = outOfDescriptors.note(0, now); verdict.logNow) {
                QM_LOG_WARN("{}: out of descriptors; closing new connections unanswered ({} since the last line)",
                            area, verdict.heldBack + 1);
            }
            return {Admission::Outcome::turnedAway};
        }
        // No connection was taken or closed, so this is not reported as turnedAway.
        return {};
    }
    ucred peer{};
    socklen_t length = sizeof peer;
    // For a Unix socket the kernel supplies these credentials, so they do not rest on anything the
    // peer sends. The length check makes sure the whole structure was filled.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer) {
        ::close(fd);
        return {Admission::Outcome::turnedAway};
    }
    if (peer.uid != ::geteuid()) {
        ::close(fd);
        refuseForeign(peer.uid, peer.pid, now);
        return {Admission::Outcome::turnedAway};
    }
    if (clients >= kMaxClients) {
        ::close(fd);
        turnAwayFull(clients, now);
        return {Admission::Outcome::turnedAway};
    }
    if (const std::size_t held = clientsOf(peer.pid); held >= kMaxClientsPerProcess) {
        ::close(fd);
        turnAwayOverShare(peer.pid, held, now);
        return {Admission::Outcome::turnedAway};
    }
    return {Admission::Outcome::admitted, fd, peer.pid};
}

void AcceptGate::refuseForeign(uid_t uid, pid_t pid, Clock::time_point now) {
    const auto verdict = foreignUids.note(uid, now);
    if (!verdict.logNow) {
        return;
    }
    // Tested first, because this verdict stands for several uids counted together and naming the
    // present one would be misleading.
    if (verdict.key == PerKeyLogLimiter::kOtherKeys) {
        QM_LOG_WARN("{}: refused peers of further uids ({} in the last minute)", area, verdict.heldBack + 1);
    } else if (verdict.heldBack == 0) {
        QM_LOG_WARN("{}: refused a peer of uid {} (pid {}; this service runs as uid {}); further refusals of this "
                    "uid are counted and logged once a minute",
                    area, static_cast<long>(uid), static_cast<long>(pid), static_cast<long>(::geteuid()));
    } else {
        // heldBack leaves out the present refusal, hence the 1 added: 4 held back are logged as 5.
        QM_LOG_WARN("{}: refused {} more peer(s) of uid {} in the last minute", area, verdict.heldBack + 1,
                    static_cast<long>(uid));
    }
}

void AcceptGate::turnAwayOverShare(pid_t pid, std::size_t held, Clock::time_point now) {
    const auto verdict = fullShares.note(pid, now);
    if (verdict.logNow) {
        QM_LOG_WARN("{}: process {} holds {} connections already; closed {} new one(s) of it since the last line",
                    area, static_cast<long>(pid), held, verdict.heldBack + 1);
    }
}

void AcceptGate::turnAwayFull(std::size_t clients, Clock::time_point now) {
    // Key 0 stands for the limit on all clients in the limiter that otherwise uses pids as keys;
    // flushLog tells the two apart by it.
    const auto verdict = fullShares.note(0, now);
    if (verdict.logNow) {
        QM_LOG_WARN("{}: {} clients are connected, the most served at once; closed {} new connection(s) since the "
                    "last line",
                    area, clients, verdict.heldBack + 1);
    }
}

// Reports repeats that would otherwise stay unlogged until the next refusal with the same key. No
// refusal is being added here, so the counts are logged without the extra 1.
void AcceptGate::flushLog(Clock::time_point now) {
    foreignUids.flush(now, [this](std::int64_t uid, std::uint64_t count) {
        if (uid == PerKeyLogLimiter::kOtherKeys) {
            QM_LOG_WARN("{}: refused peers of further uids ({} in the last minute)", area, count);
        } else {
            QM_LOG_WARN("{}: refused {} more peer(s) of uid {} in the last minute", area, count, uid);
        }
    });
    fullShares.flush(now, [this](std::int64_t pid, std::uint64_t count) {
        QM_LOG_WARN("{}: closed {} more connection(s) {} in the last minute", area, count,
                    pid == 0 ? std::string("for want of a client place") : "of process " + std::to_string(pid));
    });
    outOfDescriptors.flush(now, [this](std::int64_t, std::uint64_t count) {
        QM_LOG_WARN("{}: out of descriptors; closed {} more connection(s) unanswered in the last minute", area, count);
    });
}

} // namespace quavermint
