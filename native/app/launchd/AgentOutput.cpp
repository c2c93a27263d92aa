#include "app/launchd/AgentOutput.h"

#include "platform/os/PrivateFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace quavermint::launchd {
namespace {

bool othersMayWrite(const std::filesystem::path& folder) {
    struct stat info {};
    return ::stat(folder.c_str(), &info) == 0 && (info.st_mode & S_IWOTH) != 0;
}

// Walks the folders above the file from the root down, creating what is missing.
bool prepareFolders(const std::filesystem::path& file, std::string& problem) {
    std::filesystem::path folder = file.root_path();
    for (const auto& part : file.parent_path().relative_path()) {
        const bool shared = othersMayWrite(folder);
        folder /= part;
        if (shared) {
            if (const int error = os::preparePrivateFolder(folder); error != 0) {
                problem = folder.string() + " is not a private folder of ours: " + std::strerror(error);
                return false;
            }
        } else if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            problem = "cannot create " + folder.string() + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

} // namespace

int openAgentOutput(const std::string& path, std::string& problem) {
    if (!path.empty()) {
        const std::filesystem::path file(path);
        if (!file.is_absolute()) {
            problem = path + " is not an absolute path";
        } else if (prepareFolders(file, problem)) {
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
