#pragma once

// The agent supervisor's logic: the user's domain of loaded agents, their processes, KeepAlive
// respawns no sooner than the throttle after the last launch, SIGTERM then SIGKILL when an agent is
// booted out or restarted, and the launchctl verbs that drive it. It owns no socket, no signal and
// no clock: the server (SupervisorServer) feeds it requests, ended children and the time, and a
// launcher starts and signals the processes. One thread owns it.
#include "app/launchd/AgentDefinition.h"
#include "app/launchd/DisabledList.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quavermint::launchd {

// Starts and signals agent processes. The supervisor's thread only.
class IAgentLauncher {
public:
    virtual ~IAgentLauncher() = default;
    // The new process's pid, or -1 with `error` saying why it did not start.
    virtual pid_t start(const AgentDefinition& agent, std::string& error) = 0;
    virtual void signal(pid_t pid, int signalNumber) = 0;
    // Keeps the output files of a running agent within their cap; called about once a second.
    virtual void capOutput(const AgentDefinition&) {}
};

struct SupervisorSetup {
    using Clock = std::chrono::steady_clock;

    uid_t uid = 0;
    std::shared_ptr<IAgentLauncher> launcher;
    std::function<Clock::time_point()> now;
    std::filesystem::path disabledListFile;
    bool graphicalSession = false; // whether agents limited to "Aqua" sessions may load
    // Called with each agent file that bootstrap accepted (writes the login entry).
    std::function<void(const std::filesystem::path&)> onAgentAccepted;
};

class Supervisor final {
public:
    using Clock = SupervisorSetup::Clock;
    static constexpr std::chrono::seconds kOutputCheckInterval{1};

    struct Reply {
        int exitCode = 0;
        std::string output;
    };
    // Answers one request; called at once or later (bootout and kickstart -k answer when the old
    // process has gone).
    using Replier = std::function<void(const Reply&)>;

    explicit Supervisor(SupervisorSetup setup);
    Supervisor(const Supervisor&) = delete;
    Supervisor& operator=(const Supervisor&) = delete;

    // A launchctl command line without the program name: {"bootstrap", "gui/501", "/path"}, ...
    void handle(const std::vector<std::string>& request, Replier reply);

    // Loads every "*.plist" in `folder`, in name order, as bootstrap would (at login).
    void loadAgentsIn(const std::filesystem::path& folder);

    // A child of ours ended with waitpid's `status`.
    void childExited(pid_t pid, int status);

    // Runs what is due at now(): SIGKILLs after the exit time-out, KeepAlive respawns, the look at
    // the running agents' output files.
    void runDue();
    // When runDue next has something to do.
    std::optional<Clock::time_point> nextDeadline() const;

    // Boots out every agent; idle() tells when the last one has gone.
    void shutDown();
    bool idle() const { return jobs_.empty(); }

    // For tests and print: the running pid of `label`, 0 when not running or not loaded.
    pid_t pidOf(const std::string& label) const;

private:
    enum class Phase { loaded, restarting, stopping };
    struct Job {
        AgentDefinition agent;
        Phase phase = Phase::loaded;
        pid_t pid = 0;
        int runs = 0;
        std::optional<Clock::time_point> lastLaunch;
        std::optional<Clock::time_point> respawnAt;
        std::optional<Clock::time_point> killAt;
        std::optional<int> lastExitStatus;
        std::vector<Replier> bootoutWaiters;
        std::vector<Replier> kickstartWaiters;
    };

    Reply bootstrap(const std::string& plistPath);
    void bootout(const std::string& label, Replier reply);
    void kickstart(const std::string& label, bool killFirst, Replier reply);
    Reply print(const std::vector<std::string>& request) const;
    Reply setDisabled(const std::string& label, bool disabled);

    void start(Job& job);
    void stop(Job& job, Phase phase);
    void finishStopping(std::string label);
    Job* jobWithPid(pid_t pid);

    // The label of "gui/<uid>/<label>", or an error reply.
    std::optional<std::string> serviceLabel(const std::string& target, Reply& error) const;
    bool isOurDomain(const std::string& domain, Reply& error) const;
    std::string domain() const;

    bool hasRunningOutput() const;

    SupervisorSetup setup_;
    DisabledList disabled_;
    std::map<std::string, Job> jobs_; // by label
    bool shuttingDown_ = false;
    std::optional<Clock::time_point> nextOutputCheck_; // set while an agent with output files runs
};

} // namespace quavermint::launchd
