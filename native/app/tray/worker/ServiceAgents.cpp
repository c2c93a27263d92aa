/*
 * Puts one interface in front of two sources of launch-agent operations, so the service link need
 * not know which it drives. Both adapters forward each call unchanged and add no caching, locking
 * or error handling; results and exit codes come straight from the callee. The two factory
 * functions at the end are the way to obtain them, as the classes are local to this file.
 */
#include "app/tray/worker/ServiceAgents.h"

#include "app/tray/agents/LaunchAgent.h"

namespace quavermint {
namespace {

class ProcessServiceAgents final : public IServiceAgents {
public:
    bool install(bool onDemand) override { return launch_agent::install(onDemand); }
    int kickstartDaemon() override { return launch_agent::kickstartDaemon(); }
    bool isDaemonDisabled() override { return launch_agent::isDaemonDisabled(); }
    bool enableDaemonService() override { return launch_agent::enableDaemonService(); }
    launch_agent::Status getStatus() override { return launch_agent::getStatus(); }
    int lastKickstartExit() override { return launch_agent::lastKickstartExit(); }
    int lastBootstrapExit() override { return launch_agent::lastBootstrapExit(); }
    bool homeIsOnExternalVolume() override { return launch_agent::homeIsOnExternalVolume(); }
};

class InstanceServiceAgents final : public IServiceAgents {
public:
    explicit InstanceServiceAgents(launch_agent::LaunchAgents& agents) : agents(agents) {}
    bool install(bool onDemand) override { return agents.install(onDemand); }
    int kickstartDaemon() override { return agents.kickstartDaemon(); }
    bool isDaemonDisabled() override { return agents.isDaemonDisabled(); }
    bool enableDaemonService() override { return agents.enableDaemonService(); }
    launch_agent::Status getStatus() override { return agents.getStatus(); }
    int lastKickstartExit() override { return agents.lastKickstartExit(); }
    int lastBootstrapExit() override { return agents.lastBootstrapExit(); }
    bool homeIsOnExternalVolume() override { return agents.homeIsOnExternalVolume(); }

private:
    // Borrowed, not owned: the shared pointer handed out keeps this adapter alive but not the
    // object behind the reference.
    launch_agent::LaunchAgents& agents;
};

} // namespace

// The adapter has no fields, so each call can make a new one; all of them reach the same
// process-wide functions.
std::shared_ptr<IServiceAgents> processServiceAgents() { return std::make_shared<ProcessServiceAgents>(); }

std::shared_ptr<IServiceAgents> serviceAgentsOf(launch_agent::LaunchAgents& agents) {
    return std::make_shared<InstanceServiceAgents>(agents);
}

} // namespace quavermint
