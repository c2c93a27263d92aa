/*
 * Forks a child that becomes the user nobody, runs setup, reports through one pipe and then sleeps
 * on another. ready waits for the report, and stop closes the parent's ends, reaps the child and
 * returns its exit status.
 */
#include "support/ForeignUserProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>

namespace quavermint::test {

namespace {

bool lookupNobody(uid_t& uid, gid_t& gid) {
    const passwd* entry = ::getpwnam("nobody");
    if (entry == nullptr) {
        return false;
    }
    uid = entry->pw_uid;
    gid = entry->pw_gid;
    return true;
}

} // namespace

bool ForeignUserProcess::available() {
    uid_t uid;
    gid_t gid;
    return ::geteuid() == 0 && lookupNobody(uid, gid);
}

uid_t ForeignUserProcess::nobodyUid() {
    // Stays as the result when the lookup fails, since lookupNobody then leaves its arguments
    // alone.
    uid_t uid = 65534;
    gid_t gid;
    lookupNobody(uid, gid);
    return uid;
}

ForeignUserProcess::ForeignUserProcess(std::function<bool()> setup) {
    uid_t uid;
    gid_t gid;
    if (!lookupNobody(uid, gid)) {
        throw std::runtime_error("ForeignUserProcess: no user nobody");
    }
    int readyPipe[2];
    int stopPipe[2];
    if (::pipe2(readyPipe, O_CLOEXEC) != 0 || ::pipe2(stopPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("ForeignUserProcess: pipe failed");
    }
    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::runtime_error("ForeignUserProcess: fork failed");
    }
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::close(readyPipe[0]);
        ::close(stopPipe[1]);
        // The order matters: after setuid the child is no longer root and could not change its
        // groups. setup therefore already runs as nobody.
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0 || !setup()) {
            ::_exit(1);
        }
        const char byte = 1;
        if (::write(readyPipe[1], &byte, 1) != 1) {
            ::_exit(2);
        }
        char ignored;
        // The parent sends nothing; read returns 0 once its end is closed.
        while (::read(stopPipe[0], &ignored, 1) > 0) {
        }
        ::_exit(0);
    }
    ::close(readyPipe[1]);
    ::close(stopPipe[0]);
    readyFd_ = readyPipe[0];
    stopFd_ = stopPipe[1];
}

ForeignUserProcess::~ForeignUserProcess() { stop(); }

// The child sends a single byte, so call this once. If the child exits before sending it, read
// returns 0 and the result is false.
bool ForeignUserProcess::ready() {
    char byte;
    ssize_t got;
    do {
        got = ::read(readyFd_, &byte, 1);
    } while (got < 0 && errno == EINTR);
    return got == 1;
}

int ForeignUserProcess::stop() {
    // A reaped child leaves -1 here, so the destructor can follow an explicit stop without closing
    // the descriptors twice.
    if (pid_ <= 0) {
        return -1;
    }
    ::close(stopFd_);
    ::close(readyFd_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace quavermint::test
