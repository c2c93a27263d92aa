/*
 * Passes one command line to the user's supervisor and prints what comes back. runLaunchctlCommand
 * gets a socket from connectToSupervisor, then writes the request and reads the reply under
 * time-outs. connectToSupervisor prepares the private control folder and tries the socket; only
 * when nobody listens does it start the supervisor and poll until it answers. A failure to connect
 * travels back in `problem` and ends as exit_code::unavailable.
 */
#include "app/launchd/LaunchctlCommand.h"

#include "app/launchd/ControlProtocol.h"
#include "app/launchd/LaunchctlExit.h"
#include "core/util/PrivateFolder.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

extern char** environ;

namespace quavermint::launchd {
namespace {

using namespace std::chrono_literals;

// Long enough for a bootout that ends in SIGKILL; only a stuck supervisor makes it matter.
constexpr timeval kReplyTimeout{60, 0};
constexpr auto kSupervisorStartDeadline = 5s;

// `absent` means nobody listens, so starting a supervisor can help. `refused` means it cannot, and
// `problem` says why.
enum class Connect { connected, absent, refused };

// The caller owns `fd` only after `connected`. The check for a long path returns before touching
// `fd`, so callers must set it to -1 first.
Connect connectTo(const std::filesystem::path& socketPath, int& fd, std::string& problem) {
    sockaddr_un address{};
    const std::string path = socketPath.string();
    // The terminating null has to fit as well: with the 108 bytes Linux has here, the longest path
    // is 107.
    if (path.size() >= sizeof address.sun_path) {
        problem = "socket path too long: " + path;
        return Connect::refused;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // Saved at once, since close() may change errno.
        const int error = errno;
        if (fd >= 0) {
            ::close(fd);
        }
        fd = -1;
        // ENOENT means there is no socket file; ECONNREFUSED means a file is there but no process
        // listens on it, as after a crash.
        if (error == ENOENT || error == ECONNREFUSED) {
            return Connect::absent;
        }
        problem = "cannot connect to " + path + ": " + std::strerror(error);
        return Connect::refused;
    }
    // Only a supervisor of this very user may hear what we ask.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid()) {
        ::close(fd);
        fd = -1;
        problem = path + " is served by another user (uid " + std::to_string(peer.uid) + ")";
        return Connect::refused;
    }
    return Connect::connected;
}

// Starts the supervisor in a session of its own, its output appended to its log. Not waited for:
// it outlives this command.
bool startSupervisor(const LaunchdPaths& paths, std::string& problem) {
    const std::filesystem::path program = supervisorProgram();
    // O_NOFOLLOW refuses a log that is a symbolic link. Without a log the supervisor still starts,
    // with its output going to /dev/null.
    const int log = ::open(paths.log().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (log >= 0) {
        posix_spawn_file_actions_adddup2(&actions, log, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, log, STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    // The file actions run in the order they were added, so this has to follow the dup2 of `log`,
    // which it closes in the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawn_file_actions_addchdir_np(&actions, "/");
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    // An ignored signal or a blocked one would otherwise be inherited from whoever ran launchctl.
    // The mask and the default set take effect only through the flags set below.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    std::string name = kSupervisorProgramName;
    char* argv[] = {name.data(), nullptr};
    pid_t pid = -1;
    // posix_spawn returns the error number itself, so the message uses `result` and not errno.
    const int result = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (log >= 0) {
        ::close(log);
    }
    if (result != 0) {
        problem = "cannot start " + program.string() + ": " + std::strerror(result);
        return false;
    }
    // True means only that the program was launched; it may not be listening yet.
    return true;
}

int connectToSupervisor(const LaunchdPaths& paths, std::string& problem) {
    // A returned value describes why the folder cannot be used. This has to pass first, since the
    // socket and the log both live there.
    if (const auto blocked = util::preparePrivateFolder(paths.controlFolder)) {
        problem = blocked->describe();
        return -1;
    }
    int fd = -1;
    Connect state = connectTo(paths.socket(), fd, problem);
    // Covers both other outcomes: a connected descriptor, or -1 with `problem` filled in.
    if (state != Connect::absent) {
        return fd;
    }
    if (!startSupervisor(paths, problem)) {
        return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + kSupervisorStartDeadline;
    // The connection is tried before the clock is checked, so each sleep is followed by another
    // attempt. Only `absent` keeps the loop going; `refused` ends it at once.
    while ((state = connectTo(paths.socket(), fd, problem)) == Connect::absent &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    if (state == Connect::absent) {
        problem = "the supervisor did not come up (see " + paths.log().string() + ")";
    }
    return fd;
}

} // namespace

int runLaunchctlCommand(std::vector<std::string> arguments, const LaunchdPaths& paths, std::ostream& out,
                        std::ostream& err) {
    if (arguments.empty() || arguments.size() > kMaxArguments) {
        err << "Usage: launchctl <verb> ...\n";
        return exit_code::usage;
    }
    // The supervisor runs in "/": a relative property-list path means this command's folder.
    if (arguments[0] == "bootstrap" && arguments.size() == 3 && !arguments[2].empty()) {
        std::error_code error;
        // In /tmp, "a.plist" becomes "/tmp/a.plist". The file need not exist for this; the path is
        // only completed.
        arguments[2] = std::filesystem::absolute(arguments[2], error).string();
    }
    std::string problem;
    const int fd = connectToSupervisor(paths, problem);
    if (fd < 0) {
        err << "launchctl: " << problem << "\n";
        return exit_code::unavailable;
    }
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &kReplyTimeout, sizeof kReplyTimeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &kReplyTimeout, sizeof kReplyTimeout);
    // Stays empty when the request breaks a limit, a time-out passes, the connection ends early or
    // the reply is too long; all of these give the same message.
    std::optional<ControlReply> reply;
    if (writeRequest(fd, arguments)) {
        reply = readReply(fd);
    }
    ::close(fd);
    if (!reply) {
        err << "launchctl: no answer from the supervisor\n";
        return exit_code::unavailable;
    }
    (reply->exitCode == exit_code::ok ? out : err) << reply->output;
    return reply->exitCode;
}

} // namespace quavermint::launchd
