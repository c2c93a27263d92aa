#pragma once

// The permission bits of a file or folder, for tests of what others may read or enter.
#include <sys/stat.h>

#include <filesystem>

namespace quavermint::test {

// The mode bits (07777) of `path` itself, never of what a link points to; 0 when it is missing.
inline mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

} // namespace quavermint::test
