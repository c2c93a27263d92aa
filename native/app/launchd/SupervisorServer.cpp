#include "app/launchd/SupervisorServer.h"

#include "app/launchd/AutostartEntry.h"
#include "app/launchd/ControlProtocol.h"
#include "core/log/Log.h"
#include "core/util/PrivateFolder.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <algorithm>
#include <cstring>

namespace quavermint::launchd {
namespace {

constexpr timeval kRequestTimeout{2, 0};

bool graphicalSession() {
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            return true;
        }
    }
    return false;
}

void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
    }
    fd = -1;
}

} // namespace

SupervisorServer::SupervisorServer(LaunchdPaths paths, std::shared_ptr<IAgentLauncher> launcher)
    : paths_(std::move(paths)), launcher_(std::move(launcher)) {}

SupervisorServer::~SupervisorServer() {
    if (listenFd_ >= 0) {
        ::unlink(paths_.socket().c_str());
    }
    closeFd(listenFd_);
    closeFd(signalFd_);
    closeFd(lockFd_);
}

int SupervisorServer::run(bool loadAtLogin) {
    if (const auto problem = util::preparePrivateFolder(paths_.controlFolder)) {
        QM_LOG_ERROR("launchd: control folder {} is unusable: {}", paths_.controlFolder.string(), problem->describe());
        return 1;
    }
    lockFd_ = ::open(paths_.lock().c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lockFd_ < 0) {
        QM_LOG_ERROR("launchd: cannot open {}: {}", paths_.lock().string(), std::strerror(errno));
        return 1;
    }
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        QM_LOG_INFO("launchd: another supervisor of this user runs; leaving");
        return 0;
    }
    // The lock file names the supervisor, for people and tests that want to stop it.
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(lockFd_, 0) != 0 || ::pwrite(lockFd_, pid.data(), pid.size(), 0) < 0) {
        QM_LOG_WARN("launchd: cannot record the pid in {}", paths_.lock().string());
    }
    if (!setUp()) {
        return 1;
    }
    SupervisorSetup setup;
    setup.uid = ::getuid();
    setup.launcher = launcher_;
    setup.now = [] { return std::chrono::steady_clock::now(); };
    setup.disabledListFile = paths_.disabledList;
    setup.graphicalSession = graphicalSession();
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
    for (const int signalNumber : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) {
        sigaddset(&handled, signalNumber);
    }
    ::sigprocmask(SIG_BLOCK, &handled, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    signalFd_ = ::signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);

    const std::string socketPath = paths_.socket().string();
    sockaddr_un address{};
    if (socketPath.size() >= sizeof address.sun_path) {
        QM_LOG_ERROR("launchd: socket path too long: {}", socketPath);
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ::unlink(socketPath.c_str()); // a stale socket of an earlier supervisor; we hold the lock
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
    while (!(stopping_ && supervisor_->idle())) {
        int timeout = -1;
        if (const auto next = supervisor_->nextDeadline()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - std::chrono::steady_clock::now());
            timeout = static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000));
        }
        pollfd fds[2] = {{signalFd_, POLLIN, 0}, {stopping_ ? -1 : listenFd_, POLLIN, 0}};
        if (::poll(fds, 2, timeout) < 0 && errno != EINTR) {
            QM_LOG_ERROR("launchd: poll failed: {}", std::strerror(errno));
            return;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            readSignals();
        }
        if ((fds[1].revents & POLLIN) != 0) {
            acceptOne();
        }
        supervisor_->runDue();
    }
}

void SupervisorServer::readSignals() {
    signalfd_siginfo info{};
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
    while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) {
        supervisor_->childExited(pid, status);
    }
}

void SupervisorServer::acceptOne() {
    const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
        return;
    }
    auto connection = std::shared_ptr<int>(new int(client), [](int* fd) {
        ::close(*fd);
        delete fd;
    });
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid()) {
        QM_LOG_WARN("launchd: refused a connection from uid {} (pid {})", peer.uid, peer.pid);
        return;
    }
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &kRequestTimeout, sizeof kRequestTimeout);
    ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &kRequestTimeout, sizeof kRequestTimeout);
    const auto request = readRequest(client);
    if (!request) {
        QM_LOG_WARN("launchd: unreadable request from pid {}", peer.pid);
        return;
    }
    supervisor_->handle(*request, [connection](const Supervisor::Reply& reply) {
        writeReply(*connection, {reply.exitCode, reply.output});
    });
}

} // namespace quavermint::launchd
