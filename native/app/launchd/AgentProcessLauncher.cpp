#include "app/launchd/AgentProcessLauncher.h"

#include "app/launchd/AgentOutput.h"
#include "core/log/Log.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

extern char** environ;

namespace quavermint::launchd {
namespace {

int outputFor(const AgentDefinition& agent, const std::string& path, const char* which) {
    std::string problem;
    const int fd = openAgentOutput(path, problem);
    if (!problem.empty()) {
        QM_LOG_WARN("{}: {} goes to /dev/null: {}", agent.label, which, problem);
    }
    return fd;
}

} // namespace

pid_t AgentProcessLauncher::start(const AgentDefinition& agent, std::string& error) {
    const int out = outputFor(agent, agent.standardOutPath, "standard output");
    const int err = agent.standardErrorPath == agent.standardOutPath
                        ? (out >= 0 ? ::fcntl(out, F_DUPFD_CLOEXEC, 0) : -1)
                        : outputFor(agent, agent.standardErrorPath, "standard error");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (out >= 0) {
        posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    }
    if (err >= 0) {
        posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawn_file_actions_addchdir_np(&actions, "/");

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    std::vector<char*> argv;
    for (const std::string& arg : agent.arguments) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int result = ::posix_spawn(&pid, agent.program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    for (const int fd : {out, err}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    if (result != 0) {
        error = std::strerror(result);
        return -1;
    }
    return pid;
}

void AgentProcessLauncher::signal(pid_t pid, int signalNumber) {
    if (pid > 0) {
        ::kill(pid, signalNumber);
    }
}

} // namespace quavermint::launchd
