#pragma once

// Runs a piece of a test as another user (uid and gid 65534, "nobody") in a forked child, for the
// checks that only a peer of another uid can make. Needs root; tests skip themselves otherwise.
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>

namespace quavermint::test {

inline bool canActAsAnotherUser() {
    return ::geteuid() == 0;
}

// Forks a child that switches to the other user and exits with what `body` returns (99 when the
// switch failed). Returns the child's pid, -1 when fork failed. `body` runs in the forked child:
// plain system calls only.
inline pid_t startAsAnotherUser(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0) {
            ::_exit(99);
        }
        ::_exit(body());
    }
    return child;
}

// Runs `body` in a forked child that has become `uid` and `gid` (no supplementary groups) and
// returns what it returned (99 when the switch failed, -1 when fork failed or the child did not
// exit). Blocks until the child ends. `body` runs in the forked child: plain system calls only.
inline int runAsUser(uid_t uid, gid_t gid, const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child < 0) {
        return -1;
    }
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) {
            ::_exit(99);
        }
        ::_exit(body());
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The child's exit status once it has ended; empty while it runs (or -1 when it did not exit).
inline std::optional<int> exitStatusIfDone(pid_t child) {
    int status = 0;
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == 0) {
        return std::nullopt;
    }
    return done == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace quavermint::test
