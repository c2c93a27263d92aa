/*
 * Writes the content to a temporary file and renames it into place only after write, fsync and
 * close have all succeeded.
 */
#include "core/util/AtomicFileWrite.h"

#include "core/util/WriteAll.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace quavermint::util {

bool replaceFileAtomically(const std::filesystem::path& target, std::string_view content) {
    const std::string pattern = target.string() + ".tmp.XXXXXX";
    // mkstemp fills in the X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        return false;
    }
    bool ok = writeAll(fd, content);
    ok = (::fsync(fd) == 0) && ok;
    // close stands before `&& ok` so that the descriptor is released even after an earlier
    // failure.
    ok = (::close(fd) == 0) && ok;
    if (ok && std::rename(name.data(), target.c_str()) == 0) {
        return true;
    }
    ::unlink(name.data());
    return false;
}

} // namespace quavermint::util
