/*
 * Copies a take by way of a temporary file in the destination's folder. copyTakeTo first rules out
 * a missing take and a destination that is the take itself; copyInto then fills and flushes the
 * temporary file, and a rename puts it in place. A failure after the temporary file exists removes
 * it again.
 */
#include "app/vst/editor/TakeCopy.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

namespace quavermint {

namespace fs = std::filesystem;

namespace {

bool sameFile(const fs::path& a, const fs::path& b) {
    std::error_code error;
    // equivalent compares the files themselves and so sees through hard and symbolic links, but
    // both must exist. For a new destination the resolved paths are compared instead.
    if (fs::equivalent(a, b, error)) {
        return true;
    }
    const fs::path realA = fs::weakly_canonical(a, error);
    if (error) {
        return false;
    }
    const fs::path realB = fs::weakly_canonical(b, error);
    return !error && realA == realB;
}

// Copies the bytes of `take` into the open descriptor; false on any short read or write.
bool copyInto(const fs::path& take, int fd) {
    std::ifstream in(take, std::ios::binary);
    if (!in) {
        return false;
    }
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = in.gcount();
        std::streamsize written = 0;
        while (written < got) {
            const auto n = ::write(fd, buffer.data() + written, static_cast<size_t>(got - written));
            if (n <= 0) {
                return false;
            }
            written += n;
        }
    }
    // A read error ends the loop too, and eof() tells it from the end of the file. fsync comes
    // before the rename, so the new name never stands for bytes not yet flushed.
    return in.eof() && ::fsync(fd) == 0;
}

} // namespace

TakeCopyResult copyTakeTo(const fs::path& take, const fs::path& destination) {
    std::error_code error;
    if (!fs::is_regular_file(take, error) || destination.empty()) {
        return TakeCopyResult::failed;
    }
    if (sameFile(take, destination)) {
        return TakeCopyResult::sameFile;
    }
    // mkstemp replaces the X's in this string with the real name, which rename and unlink use
    // below. Staying in one folder keeps both names on one file system, as rename requires.
    std::string pattern = (destination.parent_path() / ("." + destination.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        return TakeCopyResult::failed;
    }
    // mkstemp gives access to the owner alone, hence the wider mode set afterwards.
    const bool written = copyInto(take, fd);
    ::fchmod(fd, 0644);
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || std::rename(pattern.c_str(), destination.c_str()) != 0) {
        ::unlink(pattern.c_str());
        return TakeCopyResult::failed;
    }
    return TakeCopyResult::copied;
}

} // namespace quavermint
