/*
 * Walks a folder path from its start downwards, making what is missing and checking strictly each
 * folder whose parent is world-writable. prepareChain drives the walk and hands the strict cases
 * to makeOwnFolder; the public functions differ in whether the last folder must be the user's own.
 * The first problem ends the walk, and folders made before it stay.
 */
#include "core/util/PrivateFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace quavermint::util {
namespace {

// stat follows links, so a /tmp that is itself a link is judged by the folder it points to.
bool othersMayWrite(const std::filesystem::path& folder) {
    struct stat info {};
    return ::stat(folder.c_str(), &info) == 0 && (info.st_mode & S_IWOTH) != 0;
}

// Call it straight after the failed step, before another call can change errno.
FolderProblem failedStep(const std::filesystem::path& folder, const char* step) {
    return FolderProblem{folder, errno, 0, step};
}

// `folder` exists (made now with mode 0700 when it was missing) as a real folder of this user,
// closed to everyone else; or, when `rootsWillDo`, as root's folder that only root may write to
// (root can do anything anyway, and such a folder lets nobody else in).
std::optional<FolderProblem> makeOwnFolder(const std::filesystem::path& folder, bool rootsWillDo) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return failedStep(folder, "create");
    }
    struct stat info {};
    // lstat looks at the name itself, so a link fails the S_ISDIR test below instead of being
    // followed.
    if (::lstat(folder.c_str(), &info) != 0) {
        return failedStep(folder, "inspect");
    }
    if (!S_ISDIR(info.st_mode)) {
        return FolderProblem{folder, ENOTDIR, info.st_uid, {}};
    }
    if (info.st_uid != ::geteuid()) {
        // 022 covers write access for group and others: root's 0755 passes, 0775 does not.
        if (rootsWillDo && info.st_uid == 0 && (info.st_mode & 022) == 0) {
            return std::nullopt;
        }
        return FolderProblem{folder, EACCES, info.st_uid, {}};
    }
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
        return failedStep(folder, "make private");
    }
    return std::nullopt;
}

std::optional<FolderProblem> prepareChain(const std::filesystem::path& folder, bool lastMustBeOwn) {
    std::filesystem::path target = folder.lexically_normal();
    // An empty last part would otherwise take the turn with `left` at 0 and be skipped, so `b`
    // would miss its check as the last folder.
    if (target.has_relative_path() && target.filename().empty()) {
        target = target.parent_path(); // "a/b/" is "a/b"
    }
    std::filesystem::path current = target.is_absolute() ? target.root_path() : std::filesystem::path(".");
    const std::filesystem::path parts = target.relative_path();
    std::size_t left = static_cast<std::size_t>(std::distance(parts.begin(), parts.end()));
    for (const std::filesystem::path& part : parts) {
        --left;
        if (part.empty() || part == ".") {
            continue;
        }
        // Asked before `current` moves on, because it concerns the parent. For /tmp/a/b, `a` is
        // checked strictly since /tmp is shared, and `b` only when it must be our own.
        const bool shared = othersMayWrite(current);
        current /= part;
        const bool last = left == 0 && lastMustBeOwn;
        if (shared || last) {
            if (auto problem = makeOwnFolder(current, !last)) {
                return problem;
            }
        } else if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) {
            return failedStep(current, "create");
        }
    }
    return std::nullopt;
}

} // namespace

std::string FolderProblem::describe() const {
    switch (error) {
    case EACCES:
        // A step's name means that the system call itself failed with this errno, so the general
        // message below fits; an empty one means the owner check refused the folder.
        if (!what.empty()) {
            break;
        }
        return folder.string() + " is not a private folder of ours: another user (uid " + std::to_string(owner) +
               ") made it first";
    case ENOTDIR:
        if (!what.empty()) {
            break;
        }
        return folder.string() + " is not a private folder of ours: a link or a file stands in its place";
    default:
        break;
    }
    return "cannot " + what + " " + folder.string() + ": " + std::strerror(error);
}

std::optional<FolderProblem> prepareFoldersAbove(const std::filesystem::path& file) {
    const std::filesystem::path parent = file.lexically_normal().parent_path();
    return parent.empty() ? std::nullopt : prepareChain(parent, false);
}

std::optional<FolderProblem> preparePrivateFolder(const std::filesystem::path& folder) {
    return prepareChain(folder, true);
}

void ensurePrivateFolder(const std::filesystem::path& folder) {
    if (const auto problem = preparePrivateFolder(folder)) {
        throw std::runtime_error(problem->describe());
    }
}

} // namespace quavermint::util
