#include "service/engine/ProcessState.h"

#include <cerrno>
#include <csignal>
#include <limits>
#include <sys/types.h>

namespace quavermint {

ProcessState processState(std::uint32_t pid)
{
    // pid_t is signed: a value above its range would name a process group or every process.
    if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) {
        return ProcessState::gone;
    }
    if (::kill(static_cast<pid_t>(pid), 0) == 0) {
        return ProcessState::running;
    }
    if (errno == ESRCH) {
        return ProcessState::gone;
    }
    return errno == EPERM ? ProcessState::running : ProcessState::unknown;
}

} // namespace quavermint
