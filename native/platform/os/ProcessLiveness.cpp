#include "platform/os/ProcessLiveness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

namespace quavermint::os {

char processStateLetter(std::uint32_t pid, const std::filesystem::path& procRoot) {
    const std::filesystem::path stat = procRoot / std::to_string(pid) / "stat";
    const int fd = ::open(stat.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    char buffer[512];
    const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (got <= 0) {
        return 0;
    }
    buffer[got] = '\0';
    // "pid (comm) S ...": the command name may itself hold ')' and blanks, so take the last ')'.
    const char* close = std::strrchr(buffer, ')');
    if (close == nullptr || close[1] != ' ' || close[2] == '\0') {
        return 0;
    }
    return close[2];
}

bool isProcessRunning(std::uint32_t pid) {
    // pid_t is signed: larger values would name a process group or every process.
    if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) {
        return false;
    }
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) {
        return false;
    }
    const char state = processStateLetter(pid);
    return state != 'Z' && state != 'X';
}

} // namespace quavermint::os
