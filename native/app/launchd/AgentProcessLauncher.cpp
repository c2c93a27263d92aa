/*
 * Forks and execs agent programs, and learns from the child whether the exec worked. start() does
 * the work that allocates or logs before the fork, then becomeAgent() sets up the child and
 * reports an errno through a close-on-exec pipe if a step fails. The parent blocks on that pipe,
 * so start() returns only once the program has been executed or the attempt has failed. A pid is
 * handed out only for a child whose exec was not reported as failed.
 */
#include "app/launchd/AgentProcessLauncher.h"

#include "app/launchd/AgentOutput.h"
#include "core/log/Log.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

extern char** environ;

namespace quavermint::launchd {
namespace {

// A problem with the file is logged but does not stop the start. Callers must still allow for a
// negative descriptor.
int outputFor(const AgentDefinition& agent, const std::string& path, const char* which) {
    std::string problem;
    const int fd = openAgentOutput(path, problem);
    if (!problem.empty()) {
        QM_LOG_WARN("{}: {} goes to /dev/null: {}", agent.label, which, problem);
    }
    return fd;
}

// Moves `fd` to `target`; a descriptor already in place only loses close-on-exec.
bool placeDescriptor(int fd, int target) {
    // dup2 onto the same number does nothing and would leave close-on-exec set, so the exec would
    // close the stream.
    if (fd == target) {
        const int flags = ::fcntl(fd, F_GETFD);
        return flags >= 0 && ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) == 0;
    }
    return ::dup2(fd, target) == target;
}

// Between fork and exec: async-signal-safe calls only. Never returns; an exec that fails writes
// its errno to `report` (close-on-exec, so a successful exec closes it with nothing written).
[[noreturn]] void becomeAgent(pid_t supervisor, const char* program, char* const* argv, int out, int err,
                              int report, rlim_t openFileLimit) {
    // Holds the errno to report. Once it is set, the steps that check it are skipped and control
    // falls through to the write at the end.
    int failure = 0;
    // Ends with us; and when we already ended before this line ran, it must not start at all.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != supervisor) {
        failure = ESRCH;
    }
    if (failure == 0 && ::setsid() < 0) {
        failure = errno;
    }
    // Handlers are reset by an exec, but ignored signals stay ignored and the signal mask is
    // inherited, so both are cleared here.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
        ::sigaction(signalNumber, &defaults, nullptr); // SIGKILL, SIGSTOP and the reserved ones refuse: fine
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    rlimit files{};
    // Only ever lowers the soft limit: with 1024 asked for, 4096 becomes 1024 and 512 stays 512.
    if (openFileLimit > 0 && ::getrlimit(RLIMIT_NOFILE, &files) == 0 && openFileLimit < files.rlim_cur) {
        files.rlim_cur = openFileLimit;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    const int input = failure == 0 ? ::open("/dev/null", O_RDONLY | O_CLOEXEC) : -1;
    if (failure == 0 && (input < 0 || !placeDescriptor(input, STDIN_FILENO) ||
                         (out >= 0 && !placeDescriptor(out, STDOUT_FILENO)) ||
                         (err >= 0 && !placeDescriptor(err, STDERR_FILENO)))) {
        failure = errno;
    }
    // With `report` at 7 the two calls close 3 to 6 and 8 upwards. With `report` at 3 the first
    // range is empty and the call merely fails.
    if (failure == 0) {
        // Nothing of ours but the report channel (closed by the exec) reaches the agent.
        ::syscall(SYS_close_range, STDERR_FILENO + 1u, static_cast<unsigned>(report) - 1u, 0u);
        ::syscall(SYS_close_range, static_cast<unsigned>(report) + 1u, ~0u, 0u);
        if (::chdir("/") != 0) {
            failure = errno;
        }
    }
    if (failure == 0) {
        ::execve(program, argv, environ);
        failure = errno;
    }
    [[maybe_unused]] const ssize_t written = ::write(report, &failure, sizeof failure);
    ::_exit(127);
}

} // namespace

pid_t AgentProcessLauncher::start(const AgentDefinition& agent, std::string& error) {
    for (const std::string* path : {&agent.standardOutPath, &agent.standardErrorPath}) {
        if (!path->empty()) {
            capAgentOutput(*path, kAgentOutputCap); // what earlier runs left
        }
    }
    const int out = outputFor(agent, agent.standardOutPath, "standard output");
    // One file for both streams is opened once and duplicated, so both share one open file
    // description. The copy is numbered 3 or higher, so placing standard input and output cannot
    // overwrite it.
    const int err = agent.standardErrorPath == agent.standardOutPath
                        ? (out >= 0 ? ::fcntl(out, F_DUPFD_CLOEXEC, STDERR_FILENO + 1) : -1)
                        : outputFor(agent, agent.standardErrorPath, "standard error");

    // The pointers borrow from agent.arguments, which must stay unchanged until the fork has
    // copied the memory.
    std::vector<char*> argv;
    for (const std::string& arg : agent.arguments) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    int report[2] = {-1, -1};
    pid_t pid = -1;
    int failure = 0;
    if (::pipe2(report, O_CLOEXEC) != 0) {
        failure = errno;
    } else {
        // Taken before the fork, so the child can compare it with getppid() and notice a parent
        // that has already died.
        const pid_t supervisor = ::getpid();
        pid = ::fork();
        if (pid == 0) {
            becomeAgent(supervisor, agent.program.c_str(), argv.data(), out, err, report[1], openFileLimit_);
        }
        // The parent's write end has to be closed before the read below; while it is open, the
        // read would never see end of file.
        failure = pid < 0 ? errno : 0;
        ::close(report[1]);
        if (pid > 0) {
            ssize_t got = 0;
            while ((got = ::read(report[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
            }
            // A successful exec gives end of file, so got is 0; a failed step delivers a whole
            // int.
            if (got != static_cast<ssize_t>(sizeof failure)) {
                failure = 0; // the exec closed the channel: the agent runs
            }
        }
        ::close(report[0]);
    }
    for (const int fd : {out, err}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    if (failure != 0) {
        // The failed child is reaped here because the caller gets -1 and never learns its pid.
        if (pid > 0) {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        error = std::strerror(failure);
        return -1;
    }
    return pid;
}

void AgentProcessLauncher::signal(pid_t pid, int signalNumber) {
    // kill() takes 0 and negative numbers as process groups or as every process it may signal, so
    // those must not get through.
    if (pid > 0) {
        ::kill(pid, signalNumber);
    }
}

void AgentProcessLauncher::capOutput(const AgentDefinition& agent) {
    for (const std::string* path : {&agent.standardOutPath, &agent.standardErrorPath}) {
        if (!path->empty()) {
            capAgentOutput(*path, kAgentOutputCap);
        }
    }
}

} // namespace quavermint::launchd
