/*
 * Takes the per-user service lock with flock on the pid file and keeps it through the open
 * descriptor: fd_ is 0 or more only in the object that holds the lock, and closing it lets go.
 */
#include "service/DaemonSingletonLock.h"

#include "core/util/PrivateFolder.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace quavermint {

DaemonSingletonLock DaemonSingletonLock::acquire(const std::filesystem::path& runDir) {
    const std::filesystem::path pidFile = runDir / kPidFileName;
    if (const auto problem = util::preparePrivateFolder(runDir)) {
        return DaemonSingletonLock(Outcome::Unavailable, problem->error, pidFile, -1);
    }
    const int fd = ::open(pidFile.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return DaemonSingletonLock(Outcome::Unavailable, errno, pidFile, -1);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, because close may change errno.
        const int error = errno;
        ::close(fd);
        return DaemonSingletonLock(error == EWOULDBLOCK ? Outcome::HeldElsewhere : Outcome::Unavailable, error,
                                   pidFile, -1);
    }
    // The file is emptied only under the lock, so a starter that loses does not wipe the holder's
    // pid, as opening with O_TRUNC would. A failed write is ignored: the lock decides, not the
    // text.
    if (::ftruncate(fd, 0) == 0) {
        const std::string pid = std::to_string(::getpid()) + "\n";
        [[maybe_unused]] const ssize_t written = ::pwrite(fd, pid.data(), pid.size(), 0);
    }
    return DaemonSingletonLock(Outcome::Acquired, 0, pidFile, fd);
}

// The source is left with -1, so only one of the two closes the file.
DaemonSingletonLock::DaemonSingletonLock(DaemonSingletonLock&& other) noexcept
    : outcome_(other.outcome_), error_(other.error_), pidFile_(std::move(other.pidFile_)),
      fd_(std::exchange(other.fd_, -1)) {}

DaemonSingletonLock::~DaemonSingletonLock() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void DaemonSingletonLock::clearPidFile() {
    if (fd_ >= 0) {
        [[maybe_unused]] const int cleared = ::ftruncate(fd_, 0);
    }
}

} // namespace quavermint
