/*
 * Starts a program with posix_spawnp, with optional pipes on its standard input and output, so
 * that a test can exchange lines with it, signal it and collect its exit status. readLine()
 * gathers the child's output in pending_ and cuts lines from it. waitExit() is the one place that
 * reaps the child; it keeps the result in status_, on which running(), signal() and the destructor
 * rely.
 */
#include "support/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

extern char** environ;

namespace quavermint::test {

namespace {

using Clock = std::chrono::steady_clock;

// Copies the parent's environment without the names that options sets or unsets, then appends the
// set ones, so no name appears with both its old and new value. A name listed in both ends up set.
std::vector<std::string> childEnvironment(const ChildProcess::Options& options) {
    std::vector<std::string> result;
    auto overridden = [&](const std::string& entry) {
        const std::string name = entry.substr(0, entry.find('='));
        const bool set = std::any_of(options.env.begin(), options.env.end(),
                                     [&](const auto& pair) { return pair.first == name; });
        const bool unset = std::find(options.unsetEnv.begin(), options.unsetEnv.end(), name) != options.unsetEnv.end();
        return set || unset;
    };
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!overridden(*entry)) {
            result.emplace_back(*entry);
        }
    }
    for (const auto& [name, value] : options.env) {
        result.push_back(name + "=" + value);
    }
    return result;
}

// The result borrows the strings' own buffers, so they must stay alive and unchanged while it is
// used. The closing null marks the end for posix_spawnp.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& s : strings) {
        result.push_back(s.data());
    }
    result.push_back(nullptr);
    return result;
}

// Follows the shell's convention: a normal exit gives its own code, death by a signal gives 128
// plus the number, so SIGKILL (9) becomes 137.
int decodeStatus(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

} // namespace

ChildProcess::ChildProcess(Options options) {
    if (options.args.empty()) {
        throw std::runtime_error("ChildProcess: no program");
    }
    int inPipe[2] = {-1, -1};
    int outPipe[2] = {-1, -1};
    if ((options.pipeStdin && ::pipe2(inPipe, O_CLOEXEC) != 0) ||
        (options.pipeStdout && ::pipe2(outPipe, O_CLOEXEC) != 0)) {
        throw std::runtime_error(std::string("ChildProcess: pipe failed: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 do not carry O_CLOEXEC, so they stay open in the new program while
    // the original pipe ends close.
    if (options.pipeStdin) {
        posix_spawn_file_actions_adddup2(&actions, inPipe[0], STDIN_FILENO);
    }
    if (options.pipeStdout) {
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
        if (options.stderrToStdout) {
            posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDERR_FILENO);
        }
    }
    std::vector<std::string> args = options.args;
    std::vector<std::string> env = childEnvironment(options);
    auto argv = pointers(args);
    auto envp = pointers(env);
    const int rc = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends are closed here even if the start failed. With outPipe[1] still open in
    // this process, readLine() would never see the end of the output.
    if (options.pipeStdin) {
        ::close(inPipe[0]);
        stdinFd_ = inPipe[1];
    }
    if (options.pipeStdout) {
        ::close(outPipe[1]);
        stdoutFd_ = outPipe[0];
    }
    if (rc != 0) {
        pid_ = -1;
        // posix_spawnp returns its error number, so the text comes from rc and not from errno.
        throw std::runtime_error("ChildProcess: cannot start " + options.args[0] + ": " + std::strerror(rc));
    }
}

// A child still running is killed and then reaped, so that it does not stay behind as a zombie.
ChildProcess::~ChildProcess() {
    if (running()) {
        ::kill(pid_, SIGKILL);
        waitExit(std::chrono::seconds(10));
    }
    closeStdin();
    if (stdoutFd_ >= 0) {
        ::close(stdoutFd_);
    }
}

bool ChildProcess::writeLine(const std::string& line) {
    if (stdinFd_ < 0) {
        return false;
    }
    const std::string bytes = line + "\n";
    // A child that is gone must fail the write, not kill the test with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    return ::write(stdinFd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

void ChildProcess::closeStdin() {
    if (stdinFd_ >= 0) {
        ::close(stdinFd_);
        stdinFd_ = -1;
    }
}

// Lines already in pending_ are returned first, even with a deadline of 0. An empty result means
// the deadline has passed or the output has ended.
std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds deadline) {
    const auto end = Clock::now() + deadline;
    for (;;) {
        const auto newline = pending_.find('\n');
        if (newline != std::string::npos) {
            std::string line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            return line;
        }
        if (stdoutFd_ < 0) {
            return std::nullopt;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) {
            return std::nullopt;
        }
        pollfd entry{stdoutFd_, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left)) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t got = ::read(stdoutFd_, buffer, sizeof buffer);
        // End of output or a read error: with the descriptor at -1 the next round returns at once
        // instead of waiting for the deadline.
        if (got <= 0) {
            ::close(stdoutFd_);
            stdoutFd_ = -1;
            continue;
        }
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
}

bool ChildProcess::signal(int signalNumber) {
    // Once the child is reaped the system may reuse its PID, so running() has to rule that out
    // before kill.
    return running() && ::kill(pid_, signalNumber) == 0;
}

// waitpid comes before the look at the clock, so a deadline of 0 still makes one check; running()
// uses this. Once status_ is set, later calls return it without waiting.
std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds deadline) {
    const auto end = Clock::now() + deadline;
    while (!status_ && pid_ > 0) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            status_ = decodeStatus(status);
            break;
        }
        // An interrupted call is simply retried; other errors record -1, which ends this wait and
        // later ones.
        if (done < 0 && errno != EINTR) {
            status_ = -1;
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) {
            break;
        }
        // Wait on the child's pidfd: readable once it has ended.
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        if (pidfd < 0) {
            break;
        }
        pollfd entry{pidfd, POLLIN, 0};
        ::poll(&entry, 1, static_cast<int>(left));
        ::close(pidfd);
    }
    return status_;
}

bool ChildProcess::running() {
    if (status_ || pid_ <= 0) {
        return false;
    }
    return !waitExit(std::chrono::milliseconds(0)).has_value();
}

} // namespace quavermint::test
