#pragma once

// Runs a helper program to its end and captures what it prints: the way our processes call small
// tools (such as the launchctl stand-in) and judge their answer.
#include <chrono>
#include <string>
#include <vector>

namespace quavermint::os {

struct ProgramRun {
    enum class End {
        exited,        // `exitCode` holds the program's exit status
        failedToStart, // the program could not be started (missing, not executable, no resources)
        timedOut,      // still running at the deadline: killed (SIGKILL) and reaped
        signalled,     // ended by the signal `signal`
    };
    End end = End::failedToStart;
    int exitCode = -1;
    int signal = 0;
    std::string output; // standard output and standard error as they came, interleaved

    bool exitedWith(int code) const { return end == End::exited && exitCode == code; }
};

// Starts args[0] (a path, never looked up in PATH, never through a shell) with `args` as its
// argument vector and this process's environment; standard input is /dev/null, standard output
// and error go into one pipe that is read to its end. Waits at most `deadline` in all for the
// output to close and the program to end. No descriptor of ours is passed on.
// Any thread; blocks up to `deadline`.
ProgramRun runProgram(const std::vector<std::string>& args, std::chrono::milliseconds deadline);

} // namespace quavermint::os
