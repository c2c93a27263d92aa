/*
 * Passes a short "activate" message between two processes over a Unix stream socket. The
 * listener's constructor binds the socket and starts a thread, which polls the socket together
 * with an eventfd and serves one connection at a time. The announcing side connects, sends the
 * message and counts it as delivered only when "ok" comes back. Both sides share the address
 * building, the peer check and the read timeout, so a change to the message or the reply must be
 * made on both ends.
 */
#include "app/tray/shell/InstanceHandOver.h"

#include "core/log/Log.h"
#include "core/util/AppSupportPaths.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace quavermint {
namespace {

// sizeof counts the terminating zero, so the code sends and compares sizeof - 1 = 9 bytes.
constexpr char kMessage[] = "activate\n";
constexpr int kReadTimeoutMs = 1000;

bool addressFor(const std::filesystem::path& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    const auto text = path.string();
    // The path must fit with its terminating zero, hence >= and the size() + 1 copied below. A
    // truncated path would name a different socket.
    if (text.empty() || text.size() >= sizeof(address.sun_path)) {
        return false;
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

// Asks the kernel for the peer's user id, so the answer does not depend on anything the peer
// sends. A failed query counts as a foreign user.
bool peerIsOurUser(int fd)
{
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 && credentials.uid == ::getuid();
}

} // namespace

std::filesystem::path instanceSocketPath() { return appSupportDir() / ".tray.sock"; }

InstanceHandOverListener::InstanceHandOverListener(std::filesystem::path path, std::function<void()> onAnotherInstance)
    : path_(std::move(path)), onAnotherInstance_(std::move(onAnotherInstance))
{
    sockaddr_un address{};
    if (!addressFor(path_, address)) {
        QM_LOG_WARN("Single instance: socket path too long, second launches cannot reach this one: {}", path_.string());
        return;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    ::unlink(path_.c_str()); // we hold the instance lock: a socket left here is stale
    // bind creates the socket file under the current umask, so the mask keeps other users out even
    // before the chmod below. The umask belongs to the whole process and is put back straight
    // after.
    const mode_t oldMask = ::umask(0077);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::umask(oldMask);
    if (!bound || ::chmod(path_.c_str(), 0600) != 0 || ::listen(fd, 4) != 0) {
        QM_LOG_WARN("Single instance: cannot listen on {}: {}", path_.string(), std::strerror(errno));
        ::close(fd);
        return;
    }
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
    if (wakeFd_ < 0) {
        ::close(fd);
        ::unlink(path_.c_str());
        return;
    }
    // Set only once every step has succeeded, because isListening() and the destructor go by it,
    // and before the thread starts, because run() reads it.
    listenFd_ = fd;
    thread_ = std::thread([this] { run(); });
}

InstanceHandOverListener::~InstanceHandOverListener()
{
    // The thread is woken and joined before the descriptors it polls are closed. The join also
    // waits for a running callback, so the listener must not be destroyed from its own thread.
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        (void)!::write(wakeFd_, &one, sizeof(one));
        thread_.join();
    }
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        ::unlink(path_.c_str());
    }
    if (wakeFd_ >= 0) {
        ::close(wakeFd_);
    }
}

void InstanceHandOverListener::run()
{
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // The wake-up is checked first, so a stop wins over a connection that arrived at the same
        // time.
        if ((fds[1].revents & POLLIN) != 0) {
            return;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            const int connection = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection >= 0) {
                serve(connection);
                ::close(connection);
            }
        }
    }
}

void InstanceHandOverListener::serve(int connection)
{
    if (!peerIsOurUser(connection)) {
        QM_LOG_WARN("Single instance: ignored a hand-over from another user");
        return;
    }
    char buffer[sizeof(kMessage)] = {};
    std::size_t received = 0;
    // A stream may deliver the message in pieces, such as 4 bytes and then 5, so reading goes on
    // until all 9 are there. The timeout applies to each wait, and a timeout, error or early close
    // drops the connection without a reply.
    while (received < sizeof(kMessage) - 1) {
        pollfd fd{connection, POLLIN, 0};
        if (::poll(&fd, 1, kReadTimeoutMs) <= 0) {
            return;
        }
        const ssize_t n = ::read(connection, buffer + received, sizeof(kMessage) - 1 - received);
        if (n <= 0) {
            return;
        }
        received += static_cast<std::size_t>(n);
    }
    if (std::memcmp(buffer, kMessage, sizeof(kMessage) - 1) != 0) {
        return;
    }
    (void)!::write(connection, "ok\n", 3);
    // Runs after the reply is written, so the other process does not wait for the callback's work.
    if (onAnotherInstance_) {
        onAnotherInstance_();
    }
}

bool announceToRunningInstance(const std::filesystem::path& path)
{
    sockaddr_un address{};
    if (!addressFor(path, address)) {
        return false;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    bool told = false;
    // The peer is checked before anything is sent. MSG_NOSIGNAL turns a closed connection into a
    // failed send instead of a SIGPIPE that would end this process.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 && peerIsOurUser(fd)
        && ::send(fd, kMessage, sizeof(kMessage) - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof(kMessage) - 1)) {
        char reply[3] = {};
        pollfd wait{fd, POLLIN, 0};
        told = ::poll(&wait, 1, kReadTimeoutMs) > 0 && ::read(fd, reply, sizeof(reply)) == 3
            && std::memcmp(reply, "ok\n", 3) == 0;
    }
    ::close(fd);
    return told;
}

} // namespace quavermint
