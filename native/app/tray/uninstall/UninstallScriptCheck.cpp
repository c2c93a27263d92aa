/*
 * Decides whether the uninstall script may be run with administrator rights, from file ownership
 * and permissions alone. The script's folder is resolved first, then the script is examined, then
 * each folder up to the root. The first objection ends the check and becomes `reason`.
 */
#include "app/tray/uninstall/UninstallScriptCheck.h"

#include <fmt/format.h>

#include <sys/stat.h>

namespace quavermint::uninstall {
namespace {

bool ownedByTrusted(const struct stat& info, uid_t trustedOwner) {
    return info.st_uid == trustedOwner || info.st_uid == 0;
}

// Group write counts as well: mode 0775 is caught, 0755 is not.
bool writableByOthers(const struct stat& info) {
    return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Empty when every folder from `folder` up to "/" is safe.
std::string untrustedFolder(std::filesystem::path folder, uid_t trustedOwner) {
    for (;;) {
        struct stat info {};
        if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            return fmt::format("{} is not a folder", folder.string());
        }
        if (!ownedByTrusted(info, trustedOwner)) {
            return fmt::format("{} belongs to uid {}", folder.string(), info.st_uid);
        }
        // In a sticky folder other users can add entries but not rename or remove those they don't
        // own, so mode 1777 passes and 0777 does not.
        if (writableByOthers(info) && (info.st_mode & S_ISVTX) == 0) {
            return fmt::format("{} can be written by other users", folder.string());
        }
        // The parent of "/" is "/" again, so without this test the loop would not end.
        if (folder == folder.root_path() || !folder.has_parent_path()) {
            return {};
        }
        folder = folder.parent_path();
    }
}

} // namespace

ScriptCheck checkUninstallScript(const std::filesystem::path& script, uid_t trustedOwner) {
    ScriptCheck check;
    std::error_code error;
    const auto folder = std::filesystem::canonical(script.parent_path(), error);
    if (error) {
        check.reason = fmt::format("{} does not exist", script.parent_path().string());
        return check;
    }
    // Only the folder is resolved. A script that is itself a link stays one, and `lstat` below
    // then rejects it as not a regular file.
    check.resolved = folder / script.filename();

    struct stat info {};
    if (::lstat(check.resolved.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        check.reason = fmt::format("{} is not a regular file", check.resolved.string());
        return check;
    }
    check.exists = true;
    if (!ownedByTrusted(info, trustedOwner)) {
        check.reason = fmt::format("{} belongs to uid {}", check.resolved.string(), info.st_uid);
        return check;
    }
    if (writableByOthers(info)) {
        check.reason = fmt::format("{} can be written by other users", check.resolved.string());
        return check;
    }
    // Folders matter as much as the file: whoever can write to one could put another script in its
    // place.
    check.reason = untrustedFolder(folder, trustedOwner);
    check.trusted = check.reason.empty();
    return check;
}

} // namespace quavermint::uninstall
