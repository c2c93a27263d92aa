#include "app/launchd/AgentOutput.h"

#include "core/util/PrivateFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace quavermint::launchd {

int openAgentOutput(const std::string& path, std::string& problem) {
    if (!path.empty()) {
        const std::filesystem::path file(path);
        if (!file.is_absolute()) {
            problem = path + " is not an absolute path";
        } else if (const auto blocked = util::prepareFoldersAbove(file)) {
            problem = blocked->describe();
        } else {
            const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd >= 0) {
                return fd;
            }
            problem = "cannot open " + path + ": " + std::strerror(errno);
        }
    }
    return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
}

} // namespace quavermint::launchd
