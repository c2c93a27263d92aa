/*
 * Leaves a one-line load marker, emptying an existing file only after checks on the opened
 * descriptor have passed.
 */
#include "driver/module/LoadMarker.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quavermint::driver {

bool writeLoadMarker(const char* version) noexcept {
    const char* path = std::getenv(kLoadMarkerEnv);
    if (path == nullptr || *path == '\0') {
        path = kLoadMarkerPath;
    }
    // No O_TRUNC yet: a file that is not ours must stay as it is.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    // O_NONBLOCK makes a FIFO without a reader fail here instead of blocking the host.
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    bool written = false;
    // ftruncate stands last in the chain, so a file that fails a check keeps its content.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && ::ftruncate(fd, 0) == 0) {
        char line[128];
        const int length = std::snprintf(line, sizeof line, "%s built %s %s\n", version, __DATE__, __TIME__);
        written = length > 0 && ::write(fd, line, static_cast<std::size_t>(length)) == length;
    }
    ::close(fd);
    return written;
}

} // namespace quavermint::driver
