/*
 * Leaves every decision about the name to a single open call, so no separate check can go stale
 * before the file is made.
 */
#include "core/util/PrivateFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quavermint::util {

bool createPrivateFile(const std::filesystem::path& file) {
    // Without O_NONBLOCK, a FIFO at this name would block the call until a reader came.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

int createNewPrivateFile(const std::filesystem::path& file) {
    int fd = -1;
    do {
        fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace quavermint::util
