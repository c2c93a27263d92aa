#pragma once

// How the agent code reaches launchctl: an argument vector in, the program's end and output out.
// The product runs our launchctl stand-in by its absolute path; tests inject a scripted runner.
#include "platform/os/ProgramRun.h"

#include <chrono>
#include <string>
#include <vector>

namespace quavermint::launch_agent {

class ILaunchctlRunner {
public:
    virtual ~ILaunchctlRunner() = default;
    // Runs launchctl with `args` (the arguments only, not the program). Any thread; blocks up to
    // `deadline`. Never throws: a program that cannot start gives End::failedToStart.
    virtual os::ProgramRun run(const std::vector<std::string>& args, std::chrono::milliseconds deadline) = 0;
};

// Runs the program at `launchctlPath` (absolute) with the arguments, never through a shell.
class LaunchctlProgramRunner final : public ILaunchctlRunner {
public:
    explicit LaunchctlProgramRunner(std::string launchctlPath) : path_(std::move(launchctlPath)) {}

    os::ProgramRun run(const std::vector<std::string>& args, std::chrono::milliseconds deadline) override {
        std::vector<std::string> argv{path_};
        argv.insert(argv.end(), args.begin(), args.end());
        return os::runProgram(argv, deadline);
    }

private:
    std::string path_;
};

} // namespace quavermint::launch_agent
