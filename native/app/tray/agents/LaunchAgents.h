#pragma once

// The logic behind the launch_agent functions (LaunchAgent.h), with everything it touches passed
// in: launchctl, the home folder, the user id, the programs in the agents' bodies, the fallback
// folder, sleeping and funnel events. The product uses one process-wide instance; tests build
// their own.
//
// Thread safety: every operation may run on any thread. install, uninstall and
// enableDaemonService hold one mutex, so they never overlap; the stored exit codes are atomics.
#include "app/tray/agents/LaunchAgent.h"
#include "app/tray/agents/LaunchAgentBodies.h"
#include "app/tray/agents/LaunchctlRunner.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quavermint::launch_agent {

struct LaunchAgentsSetup {
    using FunnelEvent = std::function<void(const std::string& name,
                                           const std::vector<std::pair<std::string, std::string>>& tags)>;

    std::shared_ptr<ILaunchctlRunner> launchctl;
    std::function<std::filesystem::path()> homeFolder; // asked on every call
    uid_t uid = 0;
    AgentPrograms programs;
    // Used when the home folder is on an external volume and its agents do not load: a folder only
    // this user can enter (created with mode 0700 and checked), never one shared with other users.
    std::filesystem::path fallbackFolder;
    std::string externalVolumesPrefix = "/Volumes/"; // a home folder below it is on an external volume
    std::function<void(std::chrono::milliseconds)> sleep;
    FunnelEvent funnelEvent;
};

class LaunchAgents final {
public:
    static constexpr std::chrono::milliseconds kLaunchctlDeadline{5000};

    explicit LaunchAgents(LaunchAgentsSetup setup);
    LaunchAgents(const LaunchAgents&) = delete;
    LaunchAgents& operator=(const LaunchAgents&) = delete;

    bool install(bool onDemand);
    int kickstartDaemon();
    Status getStatus();
    bool isDaemonDisabled();
    bool enableDaemonService();
    bool uninstall();

    int lastKickstartExit() const { return lastKickstartExit_.load(); }
    int lastBootstrapExit() const { return lastBootstrapExit_.load(); }
    bool homeIsOnExternalVolume() const;

    // "gui/<uid>" and "gui/<uid>/<label>".
    std::string domainTarget() const;
    std::string agentTarget(const std::string& label) const;
    std::filesystem::path agentFile(const std::string& fileName) const;

private:
    struct Agent {
        std::string label;
        std::string fileName;
    };

    bool installAgent(const Agent& agent, const std::string& body);
    void replaceLoadedService(const Agent& agent);
    int bootstrapWithRetries(const std::filesystem::path& plist);
    int bootstrapFromFallback(const Agent& agent, const std::string& body, int failedExit,
                              std::filesystem::path& loadedPath);
    bool uninstallAgent(const Agent& agent);
    bool isLoaded(const std::string& label);
    int runLaunchctl(const std::vector<std::string>& args);
    os::ProgramRun runLaunchctlCapturing(const std::vector<std::string>& args);

    static const Agent kService;
    static const Agent kApp;

    const LaunchAgentsSetup setup_;
    std::mutex changeMutex_; // held by install, uninstall and enableDaemonService for their whole run
    std::atomic<int> lastKickstartExit_{0}; // written by kickstartDaemon, read by anyone
    std::atomic<int> lastBootstrapExit_{0}; // written by install, read by anyone
};

} // namespace quavermint::launch_agent
