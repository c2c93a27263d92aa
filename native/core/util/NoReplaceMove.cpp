/*
 * Moves a file by the strongest means the file system offers: an exclusive rename first, then a
 * hard link, then a copy. Which one runs is decided by errno alone, so each step hands its error
 * on to the checks after it. In all three the destination name is claimed exclusively, so an
 * existing file there ends the move.
 */
#include "core/util/NoReplaceMove.h"

#include "core/util/PrivateFile.h"
#include "core/util/WriteAll.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace quavermint::util {
namespace {

MoveOutcome copyThenRemove(const std::filesystem::path& from, const std::filesystem::path& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
        return MoveOutcome::failed;
    }
    const int out = createNewPrivateFile(to);
    if (out < 0) {
        // Kept before close can overwrite errno, because EEXIST alone separates nameTaken from
        // failed.
        const int error = errno;
        ::close(in);
        return error == EEXIST ? MoveOutcome::nameTaken : MoveOutcome::failed;
    }
    std::vector<char> buffer(1 << 16);
    bool ok = true;
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        if (!writeAll(out, std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
            ok = false;
            break;
        }
    }
    // Both calls stand left of the &&, so they run even after a failed copy. Write errors may
    // surface only here, which is why the original is removed afterwards.
    ok = ::fsync(out) == 0 && ok;
    ok = ::close(out) == 0 && ok;
    ::close(in);
    if (!ok) {
        ::unlink(to.c_str()); // our own half-made copy: the original stays where it was
        return MoveOutcome::failed;
    }
    // A copy whose original cannot be removed stays: the caller keeps using the original.
    return ::unlink(from.c_str()) == 0 ? MoveOutcome::moved : MoveOutcome::failed;
}

} // namespace

MoveOutcome moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return MoveOutcome::moved;
    }
    int error = errno;
    if (error == EINVAL || error == ENOSYS || error == ENOTSUP) {
        // A file system without RENAME_NOREPLACE: a hard link fails on an existing name too.
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return MoveOutcome::moved;
        }
        // The link's own error replaces the rename's, so its EEXIST or EXDEV reaches the checks
        // below.
        error = errno;
    }
    if (error == EEXIST) {
        return MoveOutcome::nameTaken;
    }
    if (error == EXDEV) {
        return copyThenRemove(from, to);
    }
    return MoveOutcome::failed;
}

} // namespace quavermint::util
