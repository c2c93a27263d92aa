#include "core/util/PrivateFolder.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace quavermint::util {

void ensurePrivateFolder(const std::filesystem::path& path) {
    std::error_code ignored;
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), ignored);
    }
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        throw std::runtime_error("cannot create " + path.string() + ": " + std::strerror(errno));
    }
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        throw std::runtime_error("cannot inspect " + path.string() + ": " + std::strerror(errno));
    }
    if (!S_ISDIR(info.st_mode)) {
        throw std::runtime_error(path.string() + " is not a folder (a link or a file is in its place)");
    }
    if (info.st_uid != ::geteuid()) {
        throw std::runtime_error(path.string() + " belongs to another user");
    }
    if ((info.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) {
        throw std::runtime_error("cannot make " + path.string() + " private: " + std::strerror(errno));
    }
}

} // namespace quavermint::util
