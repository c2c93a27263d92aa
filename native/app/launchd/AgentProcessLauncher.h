#pragma once

// Starts agent programs as real processes: the argument vector of the agent (never a shell), a
// session of their own, standard input from /dev/null, standard output and error appended to the
// agent's files (each kept to kAgentOutputCap, see AgentOutput.h), the working folder "/", no
// signal blocked or ignored and none of our descriptors. An agent gets SIGTERM when the supervisor
// dies (PR_SET_PDEATHSIG), so no agent runs on unsupervised after a crash or a SIGKILL of the
// supervisor; the next supervisor starts its own. The supervisor reaps them.
//
// The supervisor's thread only; the supervisor runs no other thread, so forking is safe.
#include "app/launchd/Supervisor.h"

#include <sys/resource.h>

namespace quavermint::launchd {

class AgentProcessLauncher final : public IAgentLauncher {
public:
    // Agents start with `openFileLimit` as their soft RLIMIT_NOFILE (0: the supervisor's own).
    explicit AgentProcessLauncher(rlim_t openFileLimit = 0) : openFileLimit_(openFileLimit) {}

    pid_t start(const AgentDefinition& agent, std::string& error) override;
    void signal(pid_t pid, int signalNumber) override;
    void capOutput(const AgentDefinition& agent) override;

private:
    const rlim_t openFileLimit_;
};

} // namespace quavermint::launchd
