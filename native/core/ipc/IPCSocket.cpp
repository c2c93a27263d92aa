/*
 * Carries framed control messages over UNIX-domain stream sockets between processes running under
 * one effective uid. The connecting and accepting sides each hand out a descriptor only after the
 * peer's uid has matched. Receiving alternates poll and recv until the header and then the payload
 * are complete, and an empty wait ends in a liveness probe. Failures are reported through errno on
 * the setup paths, so it is saved around cleanup and logging calls that could overwrite it.
 */
#include "core/ipc/IPCSocket.h"

#include "core/ipc/IpcLog.h"
#include "core/ipc/ListenBacklog.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quavermint::ipc {

namespace {

// Fills `address` for a filesystem path; false (errno ENAMETOOLONG) when the path does not fit
// with its terminating zero.
bool makeAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        // An empty path gets ENOENT, which connectErrorHint words as a socket that was not found.
        errno = path.empty() ? ENOENT : ENAMETOOLONG;
        return false;
    }
    // The terminating zero comes from the memset above; with a 108-byte sun_path the longest
    // accepted path is 107 bytes.
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

// The GNU strerror_r returns its text; the POSIX one fills the buffer.
[[maybe_unused]] const char* errorText(int result, const char* buffer) { return result == 0 ? buffer : "unknown error"; }
// Overload resolution on strerror_r's return type picks the matching form, so one of the two stays
// unused on any given C library.
[[maybe_unused]] const char* errorText(const char* result, const char*) { return result; }

enum class Wait { Ready, TimedOut };

// Any poll event counts as Ready, even a lone hang-up or error, which leaves the following recv to
// report it. A poll failure other than EINTR comes back as TimedOut, and an interrupted wait
// starts again with the full timeoutMs.
Wait waitReadable(int fd, int timeoutMs) {
    pollfd entry{fd, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, timeoutMs);
        if (ready > 0) {
            return Wait::Ready;
        }
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        return Wait::TimedOut;
    }
}

// Reads until `have` reaches `want` bytes, each wait at most `timeoutMs`. Returns false when a wait
// timed out or the peer ended the stream (recv of 0 or an error); `have` tells how far it got.
bool readExactly(int fd, std::uint8_t* buffer, std::size_t want, std::size_t& have, int timeoutMs) {
    while (have < want) {
        if (waitReadable(fd, timeoutMs) != Wait::Ready) {
            return false;
        }
        // A stream may deliver less than asked: if 10 of 16 header bytes arrive, the next pass
        // asks for 6 at buffer + 10.
        const ssize_t got = ::recv(fd, buffer + have, want - have, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        have += static_cast<std::size_t>(got);
    }
    return true;
}

// Nothing arrived: tell a quiet live peer from one that has gone.
int probeLiveness(int fd) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 0) > 0) {
        if ((entry.revents & (POLLERR | POLLHUP)) != 0) {
            return kRecvClosed;
        }
        if ((entry.revents & POLLIN) != 0) {
            char byte;
            // An orderly close by the peer shows up as readable with recv returning 0. MSG_PEEK
            // leaves a byte that has just arrived in place for the next recvMessage.
            if (::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
                return kRecvClosed;
            }
        }
    }
    return kRecvNothing;
}

bool isSocketFile(const std::string& path) {
    struct stat info {};
    // lstat does not follow links, so a symbolic link to a socket does not count as one.
    return ::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

} // namespace

const char* connectErrorHint(int error) {
    switch (error) {
    case EPERM:
    case EACCES:
        return "permission denied — blocked, likely App Sandbox (e.g. GarageBand)";
    case ENOENT:
        return "socket not found — daemon not running";
    case EAGAIN:
        return "would block / temporarily unavailable";
    case ETIMEDOUT:
        return "connect timed out";
    case ECONNREFUSED:
        return "connection refused — stale socket, daemon not listening";
    default:
        return "unexpected error";
    }
}

int createServer(const std::string& path) {
    sockaddr_un address;
    // Checked before the unlink below, so a path that cannot be bound leaves the file system
    // untouched.
    if (!makeAddress(path, address)) {
        return -1;
    }
    // Only a socket is ever removed: a file of another kind at the path makes bind fail.
    if (isSocketFile(path)) {
        ::unlink(path.c_str());
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // Nothing is unlinked here, because a failed bind created no file; a listen failure below
        // comes after bind made one, so that path removes it.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    (void)::chmod(path.c_str(), 0600);
    if (::listen(fd, kListenBacklog) != 0) {
        const int saved = errno;
        ::close(fd);
        ::unlink(path.c_str());
        errno = saved;
        return -1;
    }
    return fd;
}

int connectClient(const std::string& path) {
    sockaddr_un address;
    // An unusable path skips the socket calls but still reaches the shared failure log, with errno
    // from makeAddress and fd at -1.
    const bool addressOk = makeAddress(path, address);
    int fd = -1;
    if (addressOk) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return -1;
        }
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            if (isPeerOurs(fd)) {
                return fd;
            }
            // Has to be read before the close, while the descriptor still refers to the peer.
            const auto owner = peerUid(fd);
            QM_IPC_LOG_WARN("IPCSocket::connectClient refused {}: the service runs as uid {}, not as this user (uid {})",
                            path, owner ? static_cast<long>(*owner) : -1L, static_cast<long>(::geteuid()));
            ::close(fd);
            // Set last, since logging and close may change errno.
            errno = ECONNREFUSED;
            return -1;
        }
    }
    // Taken before strerror_r, the log and close, each of which may replace it.
    const int saved = errno;
    char buffer[128] = {};
    const char* text = errorText(strerror_r(saved, buffer, sizeof buffer), buffer);
    QM_IPC_LOG_WARN("IPCSocket::connectClient failed (errno={} {}): {}", saved, text, connectErrorHint(saved));
    if (fd >= 0) {
        ::close(fd);
    }
    errno = saved;
    return -1;
}

int acceptClient(int listenFd, int timeoutMs) {
    pollfd entry{listenFd, POLLIN, 0};
    // A signal that interrupts this wait is not retried: the call returns -1 with EINTR still in
    // errno.
    if (const int ready = ::poll(&entry, 1, timeoutMs); ready <= 0) {
        if (ready == 0) {
            errno = EAGAIN; // nobody waiting; never the errno of an earlier refusal
        }
        return -1;
    }
    // accept4 sets close-on-exec in the same step, so a concurrent fork and exec cannot inherit
    // the descriptor.
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    if (!isPeerOurs(fd)) {
        const auto owner = peerUid(fd);
        QM_IPC_LOG_WARN("IPCSocket::acceptClient refused a client of uid {} (this service runs as uid {})",
                        owner ? static_cast<long>(*owner) : -1L, static_cast<long>(::geteuid()));
        ::close(fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}

// A short send continues from where it stopped: if 100 of 256 bytes go out, the next call sends
// 156 from offset 100. False can come after part of a message has left, so the stream may then be
// mid-message.
bool sendMessage(int fd, const void* data, std::size_t length) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::size_t sent = 0;
    while (sent < length) {
        const ssize_t n = ::send(fd, bytes + sent, length - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

int recvMessage(int fd, std::uint8_t* buffer, MessageHeader& header, int timeoutMs) {
    std::size_t have = 0;
    if (!readExactly(fd, buffer, kHeaderSize, have, timeoutMs)) {
        // Once part of a header has been consumed the message boundary is lost, so only a wait
        // with no bytes at all may report a quiet peer.
        return have == 0 ? probeLiveness(fd) : kRecvClosed;
    }
    std::memcpy(&header, buffer, sizeof header);
    // Must come before the payload read: it limits payloadLength to 240, which with the 16-byte
    // header fits a 256-byte buffer.
    if (!isValidHeader(header)) {
        return kRecvBadHeader;
    }
    if (header.payloadLength == 0) {
        return kRecvOk;
    }
    std::size_t payloadHave = 0;
    if (!readExactly(fd, buffer + kHeaderSize, header.payloadLength, payloadHave, timeoutMs)) {
        return kRecvClosed;
    }
    return kRecvOk;
}

void closeSocket(int fd) {
    if (fd >= 0) {
        ::close(fd);
    }
}

bool setNonBlocking(int fd) {
    // F_SETFL replaces the status flags, so the current ones are read first and kept.
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

std::optional<uid_t> peerUid(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // A length other than the full struct is treated as no answer, so a partly filled uid is never
    // returned.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials) {
        return std::nullopt;
    }
    return credentials.uid;
}

bool isPeerOurs(int fd) {
    const auto uid = peerUid(fd);
    // An unreadable uid counts as a foreign peer.
    return uid.has_value() && *uid == ::geteuid();
}

} // namespace quavermint::ipc
