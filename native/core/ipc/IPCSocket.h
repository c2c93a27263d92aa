#pragma once

// The POSIX calls that carry the control protocol over a UNIX-domain stream socket. No state of
// their own; any thread may call them, but one descriptor is read by one thread at a time (a
// message's bytes are taken from the socket in several calls).
//
// Linux form: the socket address is a sockaddr_un with its 108-byte path (a path that does not fit
// fails with ENAMETOOLONG instead of being cut); there is no SO_NOSIGPIPE, so every send uses
// MSG_NOSIGNAL and the process's SIGPIPE disposition is never touched (the client runs inside other
// programs). Write to these sockets only through sendMessage.
//
// Both ends talk only to a peer of their own (effective) uid, checked with SO_PEERCRED.
#include "core/ipc/MessageHeader.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace quavermint::ipc {

// recvMessage results.
inline constexpr int kRecvOk = 0;         // a whole valid message was read
inline constexpr int kRecvNothing = 1;    // nothing arrived within the time-out; the peer looks alive
inline constexpr int kRecvClosed = 2;     // closed or broken, or a message stopped part-way
inline constexpr int kRecvBadHeader = 3;  // a header arrived with a bad magic, version or length;
                                          // its payload (if any) is left unread in the socket

// The service's listening socket at `path`, or -1 (errno set). Removes a stale socket left at the
// path (never a file of another kind), binds, restricts the socket file to mode 0600 and listens
// with a backlog of 8.
int createServer(const std::string& path);

// A connected, blocking descriptor, or -1 with errno describing the failure. Logs a warning with a
// hint chosen by errno; errno is restored after the log and the close. A peer of another uid is
// refused with ECONNREFUSED.
int connectClient(const std::string& path);

// Waits up to `timeoutMs` for a client on `listenFd` and accepts it; -1 when none came or the
// accept failed. A peer of another uid is closed at once (logged) and -1 returned with EACCES. The
// new descriptor is blocking; the caller may call setNonBlocking.
int acceptClient(int listenFd, int timeoutMs);

// True when all `length` bytes were sent. Retries EINTR; false on any other error (EPIPE for a
// peer that has gone, without SIGPIPE).
bool sendMessage(int fd, const void* data, std::size_t length);

// Reads one framed message: the 16 header bytes at the start of `buffer` (at least 256 bytes), the
// payload right behind them; copies the header into `header`. `timeoutMs` bounds each wait, not
// the whole message. Returns kRecvOk .. kRecvBadHeader.
int recvMessage(int fd, std::uint8_t* buffer, MessageHeader& header, int timeoutMs);

// Closes `fd` when it is not negative.
void closeSocket(int fd);

// Adds O_NONBLOCK to the descriptor's status flags; true when both fcntl calls succeed.
bool setNonBlocking(int fd);

// The effective uid of the process at the other end of a connected AF_UNIX socket.
std::optional<uid_t> peerUid(int fd);

// True when the peer runs as this process's effective uid.
bool isPeerOurs(int fd);

// The hint logged for a failed connect, by errno.
const char* connectErrorHint(int error);

} // namespace quavermint::ipc
