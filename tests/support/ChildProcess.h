#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quavermint::test {

// A real child process started from an argument vector (posix_spawn, never a shell), with optional
// pipes to its standard input and output; standard error is inherited so its messages land in the
// test's output. The destructor kills (SIGKILL) and reaps a child that is still running.
//
// The deadlines below only keep a broken test from hanging; they are never what a test asserts.
class ChildProcess final {
public:
    struct Options {
        std::vector<std::string> args;                           // args[0]: a path, or a name looked up in PATH
        std::vector<std::pair<std::string, std::string>> env;    // set (or replaced) on top of ours
        std::vector<std::string> unsetEnv;                       // removed from the child's environment
        bool pipeStdin = false;
        bool pipeStdout = false;
        bool stderrToStdout = false; // with pipeStdout: standard error goes into the same pipe
    };

    explicit ChildProcess(Options options); // throws std::runtime_error when the spawn fails
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Writes `line` and a line feed to the child's standard input. False when the pipe is gone.
    bool writeLine(const std::string& line);
    void closeStdin();

    // The next line of the child's standard output without its line feed; empty when the child
    // closed its output or nothing came before the deadline.
    std::optional<std::string> readLine(std::chrono::milliseconds deadline = std::chrono::seconds(30));

    // Sends a signal; false when the child is already reaped.
    bool signal(int signalNumber);

    // Waits for the child to end: its exit status, or 128 + the signal that ended it; empty when it
    // is still running at the deadline.
    std::optional<int> waitExit(std::chrono::milliseconds deadline = std::chrono::seconds(30));

    // True while the child has not ended (reaps it when it has).
    bool running();

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    int stdinFd_ = -1;
    int stdoutFd_ = -1;
    std::string pending_; // bytes of standard output read past the last line
};

} // namespace quavermint::test
