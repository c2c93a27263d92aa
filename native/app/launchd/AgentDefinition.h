#pragma once

// What the supervisor needs to know of one agent, read from its property list. Keys read: Label,
// Program, ProgramArguments, RunAtLoad, KeepAlive (true or false), ThrottleInterval, ExitTimeOut,
// StandardOutPath, StandardErrorPath, LimitLoadToSessionType. Every other key (MachServices,
// ProcessType, AssociatedBundleIdentifiers, ...) is accepted and ignored, as launchd ignores what it
// does not use.
#include "app/launchd/PlistReader.h"

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace quavermint::launchd {

struct AgentDefinition {
    static constexpr std::chrono::seconds kDefaultThrottle{10};
    // The least time between two launches whatever ThrottleInterval says, as launchd keeps one:
    // an agent that ends at once must not be relaunched a thousand times a second.
    static constexpr std::chrono::seconds kMinimumThrottle{1};
    // Short enough that a bootout or a restart answers within the 5 s its callers wait.
    static constexpr std::chrono::seconds kDefaultExitTimeout{4};

    std::string label;
    std::string program;                  // absolute path of the program to run
    std::vector<std::string> arguments;   // its argument vector, arguments[0] included
    bool runAtLoad = false;
    bool keepAlive = false;
    std::chrono::seconds throttle = kDefaultThrottle;      // least time between two launches (the
                                                           // supervisor keeps it at kMinimumThrottle or more)
    std::chrono::seconds exitTimeout = kDefaultExitTimeout; // SIGTERM to SIGKILL
    std::string standardOutPath;          // empty: /dev/null
    std::string standardErrorPath;        // empty: /dev/null
    std::vector<std::string> sessionTypes; // empty: any session

    // Whether the agent may load in a session that is (or is not) graphical.
    bool loadsInSession(bool graphical) const;
};

class AgentDefinitionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A label as agents, targets and the disabled list may carry it: 1 to 255 printable characters
// without blanks, '/' or '"'.
bool isValidLabel(const std::string& label);

// Throws AgentDefinitionError naming the key at fault.
AgentDefinition agentFromPlist(const PlistValue& plist);

} // namespace quavermint::launchd
