#pragma once

// The launch-agent operations the service link uses to start and repair the capture service.
// The application uses the process-wide functions of launch_agent; tests hand in a LaunchAgents of
// their own (with a scripted launchctl), so no test reaches the user's real agents.
#include "app/tray/agents/LaunchAgents.h"

#include <memory>

namespace quavermint {

// Each call blocks while launchctl runs; called only on the service link's thread.
class IServiceAgents {
public:
    virtual ~IServiceAgents() = default;
    virtual bool install(bool onDemand) = 0;
    virtual int kickstartDaemon() = 0;
    virtual bool isDaemonDisabled() = 0;
    virtual bool enableDaemonService() = 0;
    virtual launch_agent::Status getStatus() = 0;
    virtual int lastKickstartExit() = 0;
    virtual int lastBootstrapExit() = 0;
    virtual bool homeIsOnExternalVolume() = 0;
};

// The process-wide launch_agent functions.
std::shared_ptr<IServiceAgents> processServiceAgents();

// A LaunchAgents instance that outlives the returned object.
std::shared_ptr<IServiceAgents> serviceAgentsOf(launch_agent::LaunchAgents& agents);

} // namespace quavermint
