#pragma once

#include "support/ChildProcess.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace quavermint::test {

// The names of one capture service under test: HOME, control socket, sandbox endpoint, ring and
// run folder of its own below `root`, no desktop session bus, and no report or telemetry endpoint
// taken from the machine. Tests run in parallel and never meet the user's service or desktop.
// Header-only: the shared test library stays free of the service's libraries.
struct ServiceSandbox {
    ServiceSandbox(const std::filesystem::path& folder, const std::string& prefix)
        : root(folder), home(folder / "home"), runDir(folder / "run"), socketPath((folder / "ctl").string())
    {
        static std::atomic<int> counter{0};
        const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
        ringName = "/" + prefix + "-ring-" + tag;
        xpcName = prefix + "-xpc-" + tag;
        std::filesystem::create_directories(home);
    }

    // The program started with these names; `extra` is set on top (replacing a name already there).
    ChildProcess::Options programOptions(const std::string& program,
                                         const std::vector<std::pair<std::string, std::string>>& extra = {}) const
    {
        ChildProcess::Options options;
        options.args = {program};
        options.env = {{"HOME", home.string()},
                       {"QUAVERMINT_CTL_SOCKET", socketPath},
                       {"QUAVERMINT_XPC_NAME", xpcName},
                       {"QUAVERMINT_RING_NAME", ringName},
                       {"QUAVERMINT_RUN_DIR", runDir.string()},
                       {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root / "no-bus").string()}};
        options.unsetEnv = {"QUAVERMINT_XPC_FALLBACK", "QUAVERMINT_TELEMETRY_HOST", "QUAVERMINT_CRASH_REPORT_URL",
                            "QUAVERMINT_CRASH_HANDLER"};
        for (const auto& [name, value] : extra) {
            setEnv(options, name, value);
        }
        return options;
    }

    // `options` with one variable set (replaced when already there, no longer unset).
    static void setEnv(ChildProcess::Options& options, const std::string& name, const std::string& value)
    {
        std::erase_if(options.env, [&](const auto& pair) { return pair.first == name; });
        std::erase(options.unsetEnv, name);
        options.env.emplace_back(name, value);
    }

    std::filesystem::path root;
    std::filesystem::path home;
    std::filesystem::path runDir;
    std::string socketPath;
    std::string ringName;
    std::string xpcName;
};

} // namespace quavermint::test
