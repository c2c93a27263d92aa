#pragma once

// A scripted launchctl for the agent code: a small model of the user's domain (which labels are
// loaded, which are disabled) that answers print, bootstrap, bootout, kickstart, enable, disable and
// print-disabled the way our launchctl stand-in does, and records every call.
#include "app/tray/agents/LaunchctlRunner.h"

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace quavermint::test {

class FakeLaunchctl final : public launch_agent::ILaunchctlRunner {
public:
    static constexpr int kNotFound = 113;
    static constexpr int kAlreadyLoaded = 37;
    static constexpr int kDisabled = 119;

    os::ProgramRun run(const std::vector<std::string>& args, std::chrono::milliseconds) override {
        std::string line;
        for (const std::string& arg : args) {
            line += (line.empty() ? "" : " ") + arg;
        }
        calls.push_back(line);
        if (const auto forced = forcedAnswers.find(line); forced != forcedAnswers.end()) {
            return forced->second;
        }
        const std::string& verb = args.at(0);
        if (verb == "print") {
            const std::string label = labelOf(args.at(1));
            if (label == lingering && lingeringPrints > 0) {
                --lingeringPrints; // still on its way out
                return exited(0);
            }
            return exited(loaded.contains(label) ? 0 : kNotFound);
        }
        if (verb == "bootstrap") {
            const std::string label = std::filesystem::path(args.at(2)).stem().string();
            bootstrappedFrom.push_back(args.at(2));
            if (bootstrapFailure != 0) {
                return exited(bootstrapFailure);
            }
            if (disabled.contains(label)) {
                return exited(kDisabled);
            }
            return exited(loaded.insert(label).second ? 0 : kAlreadyLoaded);
        }
        if (verb == "bootout") {
            const std::string label = labelOf(args.at(1));
            if (loaded.erase(label) == 0) {
                return exited(kNotFound);
            }
            lingering = label;
            lingeringPrints = printsAfterBootout;
            return exited(0);
        }
        if (verb == "kickstart") {
            const std::string label = labelOf(args.back());
            if (!loaded.contains(label)) {
                return exited(kNotFound);
            }
            if (onKickstart) {
                onKickstart(label);
            }
            return exited(0);
        }
        if (verb == "enable" || verb == "disable") {
            const std::string label = labelOf(args.at(1));
            if (verb == "enable") {
                disabled.erase(label);
            } else {
                disabled.insert(label);
            }
            return exited(0);
        }
        if (verb == "print-disabled") {
            os::ProgramRun run = exited(0);
            run.output = "disabled services = {\n";
            for (const std::string& label : disabled) {
                run.output += "\t\"" + label + "\" => disabled\n";
            }
            run.output += "}\n";
            return run;
        }
        return exited(64);
    }

    static os::ProgramRun exited(int code) {
        os::ProgramRun run;
        run.end = os::ProgramRun::End::exited;
        run.exitCode = code;
        return run;
    }

    std::set<std::string> loaded;
    std::set<std::string> disabled;
    int bootstrapFailure = 0;       // every bootstrap exits with this code when not 0
    int printsAfterBootout = 0;     // "print" still finds a booted-out label this many times
    std::map<std::string, os::ProgramRun> forcedAnswers; // by the joined arguments
    std::vector<std::string> calls;
    std::vector<std::string> bootstrappedFrom;
    // Called for each kickstart of a loaded label: what the agent's process would do.
    std::function<void(const std::string& label)> onKickstart;

private:
    static std::string labelOf(const std::string& target) { return target.substr(target.rfind('/') + 1); }

    std::string lingering;
    int lingeringPrints = 0;
};

} // namespace quavermint::test
