#include "platform/os/TextFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quavermint::os {

namespace {

std::optional<std::string> readOpenFile(int fd, std::size_t maxBytes) {
    std::string text;
    char buffer[4096];
    while (text.size() < maxBytes) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    if (text.size() > maxBytes) {
        text.resize(maxBytes);
    }
    return text;
}

} // namespace

std::optional<std::string> readSmallFile(const std::filesystem::path& file, std::size_t maxBytes) {
    // Files under /proc report a size of 0, so read until the end instead of asking for the size.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    return readOpenFile(fd, maxBytes);
}

std::optional<std::string> readSmallRegularFile(const std::filesystem::path& file, std::size_t maxBytes) {
    // Opening a FIFO without O_NONBLOCK waits for a writer; for a regular file the flag changes nothing.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    return readOpenFile(fd, maxBytes);
}

} // namespace quavermint::os
