/*
 * Binds the launch-agent functions to one LaunchAgents object for the whole process, set up with
 * the real launchctl program, home folder, user id, clock and telemetry. The object is built by
 * whichever function is called first, and the functions below only forward to it.
 */
#include "app/tray/agents/LaunchAgent.h"

#include "app/tray/agents/LaunchAgents.h"
#include "core/telemetry/Sentry.h"
#include "core/util/AppSupportPaths.h"
#include "core/util/MachineNames.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

// The build fixes where our launchctl stand-in and the agents' programs are installed.
#ifndef QM_LAUNCHCTL_PROGRAM
#error "QM_LAUNCHCTL_PROGRAM must name the launchctl stand-in's absolute path"
#endif
#ifndef QM_SERVICE_PROGRAM
#error "QM_SERVICE_PROGRAM must name the capture service's absolute path"
#endif
#ifndef QM_APP_PROGRAM
#error "QM_APP_PROGRAM must name the menu-bar application's absolute path"
#endif

namespace quavermint::launch_agent {
namespace {

// The installed program, or the absolute path `variable` names instead (tests run the programs of
// their build, side by side with an installed system).
std::string program(const char* variable, const char* installed) {
    // Only a value that begins with a slash replaces the installed path; an unset, empty or
    // relative one is ignored.
    const char* value = std::getenv(variable);
    return value != nullptr && *value == '/' ? std::string(value) : std::string(installed);
}

LaunchAgents& processAgents() {
    // A function-local static is initialised once even when several threads arrive together. The
    // environment variables are therefore read at the first call, and later changes to them have
    // no effect.
    static LaunchAgents agents([] {
        LaunchAgentsSetup setup;
        setup.launchctl = std::make_shared<LaunchctlProgramRunner>(program(kLaunchctlProgramEnv, QM_LAUNCHCTL_PROGRAM));
        // Passed as a function, not a path, so the home folder is asked for at each use.
        setup.homeFolder = userHomeFolder;
        setup.uid = ::getuid();
        setup.programs = {program(kServiceProgramEnv, QM_SERVICE_PROGRAM), QM_APP_PROGRAM, agentLogDir()};
        // The user id in the name gives each user a separate folder under the shared /tmp.
        setup.fallbackFolder = "/tmp/quavermint-agents-" + std::to_string(::getuid());
        setup.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
        setup.funnelEvent = [](const std::string& name, const std::vector<std::pair<std::string, std::string>>& tags) {
            sentry::captureFunnelEvent(name, tags);
        };
        return setup;
    }());
    return agents;
}

} // namespace

bool install(bool onDemand) { return processAgents().install(onDemand); }
int kickstartDaemon() { return processAgents().kickstartDaemon(); }
Status getStatus() { return processAgents().getStatus(); }
int lastKickstartExit() { return processAgents().lastKickstartExit(); }
int lastBootstrapExit() { return processAgents().lastBootstrapExit(); }
bool homeIsOnExternalVolume() { return processAgents().homeIsOnExternalVolume(); }
bool isDaemonDisabled() { return processAgents().isDaemonDisabled(); }
bool enableDaemonService() { return processAgents().enableDaemonService(); }
bool uninstall() { return processAgents().uninstall(); }

} // namespace quavermint::launch_agent
