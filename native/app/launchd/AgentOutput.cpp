#include "app/launchd/AgentOutput.h"

#include "core/util/PrivateFolder.h"
#include "core/util/WriteAll.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

namespace quavermint::launchd {
namespace {

// Copies `file`'s bytes from `from` to its end into a new "<target>" (through a unique sibling and
// a rename, so a reader never sees half of it), starting at the first whole line.
bool copyTail(int file, off_t from, off_t end, const std::string& target) {
    std::vector<char> buffer(64 * 1024);
    if (from > 0) { // skip the line cut in two, unless the cut falls at a line's start
        char before = '\n';
        if (::pread(file, &before, 1, from - 1) == 1 && before != '\n') {
            while (from < end) {
                const ssize_t got = ::pread(file, buffer.data(), buffer.size(), from);
                if (got <= 0) {
                    return false;
                }
                const void* lineEnd = std::memchr(buffer.data(), '\n', static_cast<std::size_t>(got));
                if (lineEnd != nullptr) {
                    from += static_cast<const char*>(lineEnd) - buffer.data() + 1;
                    break;
                }
                from += got;
            }
        }
    }
    std::string temporary = target + ".XXXXXX";
    const int copy = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (copy < 0) {
        return false;
    }
    bool ok = ::fchmod(copy, 0600) == 0;
    while (ok && from < end) {
        const ssize_t got = ::pread(file, buffer.data(), std::min<std::size_t>(buffer.size(), end - from), from);
        ok = got > 0 && util::writeAll(copy, std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        from += got > 0 ? got : 0;
    }
    ok = ::close(copy) == 0 && ok && ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
    }
    return ok;
}

} // namespace

bool capAgentOutput(const std::string& path, std::uintmax_t cap) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    const bool tooBig = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
                        static_cast<std::uintmax_t>(info.st_size) > cap;
    bool emptied = false;
    if (tooBig) {
        // Even when the copy fails (a full disk), the file is emptied: the cap matters more.
        copyTail(fd, info.st_size - static_cast<off_t>(cap), info.st_size, path + ".1");
        emptied = ::ftruncate(fd, 0) == 0;
    }
    ::close(fd);
    return emptied;
}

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
