#pragma once

// Starts agent programs as real processes: the argument vector of the agent (never a shell), a
// session of their own, standard input from /dev/null, standard output and error appended to the
// agent's files, the working folder "/", no signal blocked or ignored and none of our descriptors.
// The supervisor reaps them.
#include "app/launchd/Supervisor.h"

namespace quavermint::launchd {

class AgentProcessLauncher final : public IAgentLauncher {
public:
    pid_t start(const AgentDefinition& agent, std::string& error) override;
    void signal(pid_t pid, int signalNumber) override;
};

} // namespace quavermint::launchd
