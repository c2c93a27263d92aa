/*
 * Runs a program with a deadline and collects its standard output and error, mixed, through one
 * pipe. spawn() starts the child, then a single poll loop in runProgram() drains the pipe and
 * watches for the child's end, until both are finished or time is up. A child still running after
 * the loop is killed and reaped. If the arguments are empty, or the pipe or the child cannot be
 * made, the result comes back as it was constructed.
 */
#include "platform/os/ProgramRun.h"

#include "platform/os/ProcessExitWatch.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quavermint::os {
namespace {

using Clock = std::chrono::steady_clock;

// Owns one descriptor and closes it once; reset() may be called early, and the destructor then
// finds -1 and does nothing. Copying is deleted so that two owners cannot close the same number.
class Fd final {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
    }

private:
    int fd_;
};

pid_t spawn(const std::vector<std::string>& args, int outputFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The copies made by dup2 lose close-on-exec, so they survive into the program while the
    // original pipe ends do not.
    posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outputFd, STDERR_FILENO);
    // Descriptors the caller's libraries opened without close-on-exec must not leak either.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    // Blocked and ignored signals are inherited across exec. An empty mask and default handling
    // keep the caller's own signal settings from changing how the program reacts.
    sigfillset(&defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so args[0] has to be a path to the executable. The argv
    // pointers refer to the strings in args, which outlive this call.
    const int error = ::posix_spawn(&pid, args[0].c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

// Rounds down to whole milliseconds and never goes below 0, since poll would take a negative value
// as no limit.
int millisecondsLeft(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

void record(ProgramRun& run, int status) {
    if (WIFEXITED(status)) {
        run.end = ProgramRun::End::exited;
        run.exitCode = WEXITSTATUS(status);
    } else {
        run.end = ProgramRun::End::signalled;
        run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
}

} // namespace

ProgramRun runProgram(const std::vector<std::string>& args, std::chrono::milliseconds deadline) {
    ProgramRun run;
    if (args.empty()) {
        return run;
    }
    int pipeFds[2] = {-1, -1};
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return run;
    }
    Fd readEnd(pipeFds[0]);
    Fd writeEnd(pipeFds[1]);
    const pid_t pid = spawn(args, writeEnd.get());
    // The parent's copy has to go now; while it stayed open, the read end would never report end
    // of file.
    writeEnd.reset();
    if (pid < 0) {
        return run;
    }
    Fd exitFd(openProcessHandle(static_cast<std::uint32_t>(pid)));

    const auto end = Clock::now() + deadline;
    bool outputOpen = true;
    bool ended = false;
    while ((outputOpen || !ended) && millisecondsLeft(end) > 0) {
        pollfd fds[2] = {{readEnd.get(), POLLIN, 0}, {exitFd.get(), POLLIN, 0}};
        if (!outputOpen) {
            // poll skips negative descriptors. A pipe at its end would otherwise report a hang-up
            // at once in every round and turn the wait into a busy loop.
            fds[0].fd = -1;
        }
        if (ended || exitFd.get() < 0) {
            fds[1].fd = -1;
        }
        // Without a pidfd (old kernels) the child's end is checked every 10 ms.
        const int wait = exitFd.get() < 0 && !ended ? std::min(10, millisecondsLeft(end)) : millisecondsLeft(end);
        if (::poll(fds, 2, wait) < 0 && errno != EINTR) {
            break;
        }
        // A hang-up can arrive with data still in the pipe, so it also leads to a read; only a
        // read of 0 or a real error closes this side. At most 4096 bytes are taken per round, so a
        // program that writes without pause cannot hold off the deadline check.
        if (outputOpen && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char buffer[4096];
            const ssize_t got = ::read(readEnd.get(), buffer, sizeof buffer);
            if (got > 0) {
                run.output.append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                outputOpen = false;
            }
        }
        if (!ended) {
            int status = 0;
            // Asked in every round, whatever poll reported, so the same code serves with and
            // without a pidfd. WNOHANG returns 0 while the child runs.
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                record(run, status);
                ended = true;
            }
        }
    }
    // SIGKILL cannot be caught or ignored, and the blocking waitpid then reaps the child so that
    // no zombie remains. Output read up to here stays in the result.
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        run.end = ProgramRun::End::timedOut;
        run.exitCode = -1;
    }
    // A program that ended while something it started still holds the output open counts as ended.
    return run;
}

} // namespace quavermint::os
