#pragma once

// The property-list texts of the two launch agents: the capture service's and the menu-bar
// application's, each in an always-on and an on-demand form. `install` writes them and compares a
// file on disk with them byte for byte, so the text is fixed for a given set of programs.
#include <string>

namespace quavermint::launch_agent {

inline constexpr const char* kServiceLabel = "com.quavermint.daemon";
inline constexpr const char* kServiceFileName = "com.quavermint.daemon.plist";
inline constexpr const char* kAppLabel = "com.quavermint.app";
inline constexpr const char* kAppFileName = "com.quavermint.app.plist";

// Where the agents' programs and the service's output live; the build fixes the programs for the
// product ("/usr/local/bin/QuavermintDaemon", the installed Quavermint), the output goes to
// agentLogDir() ("Logs" in the run folder).
struct AgentPrograms {
    std::string serviceProgram;
    std::string appProgram;
    std::string serviceLogDir;
};

std::string serviceAgentBody(const AgentPrograms& programs, bool onDemand);
std::string appAgentBody(const AgentPrograms& programs, bool onDemand);

} // namespace quavermint::launch_agent
