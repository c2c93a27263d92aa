/*
 * Decides which folder holds the user's files and derives the paths inside it. An absolute HOME
 * wins without a look at the disk; failing that, the shared root is taken if its Library folder
 * proves private, and after that the password database is asked. The answer is not cached, so each
 * call reads the environment again and may repeat those checks.
 */
#include "core/util/AppSupportPaths.h"

#include "core/log/Log.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace quavermint {

namespace {

std::filesystem::path underHome(const std::filesystem::path& home) {
    return home / "Library" / "Application Support" / "Quavermint";
}

// `folder` exists (or was just made with mode 0700) as a real folder owned by this user, and is
// open to nobody else: an existing one with group or other access is narrowed to 0700.
bool isPrivateFolder(const std::filesystem::path& folder) {
    // Creating first and accepting EEXIST leaves no gap between a look and the creation. Whatever
    // already stood there is judged by the checks below.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    struct stat info {};
    // lstat does not follow links, so a link fails the folder test even when it points to a folder
    // of this user.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        return false;
    }
    // 077 masks the group and other bits: 0755 leaves 055 and needs the chmod, 0700 leaves 0 and
    // passes at once.
    return (info.st_mode & 077) == 0 || ::chmod(folder.c_str(), 0700) == 0;
}

std::filesystem::path passwordHome() {
    // sysconf returns -1 when there is no fixed limit; the buffer then gets 16384 bytes.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry is reported as result 0 with `found` null, so both have to be
    // checked.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] != '/') {
        return {};
    }
    // pw_dir points into `buffer`, so it is copied into the returned path before the buffer goes
    // away.
    return found->pw_dir;
}

} // namespace

std::optional<std::filesystem::path> homeFromEnvironment() {
    const char* home = std::getenv("HOME");
    return home != nullptr && home[0] == '/' ? std::optional<std::filesystem::path>(home) : std::nullopt;
}

std::filesystem::path userHomeFolder() {
    if (std::optional<std::filesystem::path> home = homeFromEnvironment()) {
        return *home;
    }
    return passwordHome();
}

std::filesystem::path appSupportDirFrom(const char* home, const std::filesystem::path& sharedRoot) {
    if (home != nullptr && home[0] == '/') {
        return underHome(home);
    }
    if (isPrivateFolder(sharedRoot / "Library")) {
        return underHome(sharedRoot);
    }
    const std::filesystem::path fallback = passwordHome();
    QM_LOG_WARN("appSupportDir: HOME is unset (or not an absolute path) and {} is not this user's; using {}",
                (sharedRoot / "Library").string(),
                fallback.empty() ? std::string("no folder") : fallback.string());
    return underHome(fallback.empty() ? std::filesystem::path("/dev/null") : fallback);
}

std::filesystem::path appSupportDir() { return appSupportDirFrom(std::getenv("HOME"), "/tmp"); }

void prepareAppSupportDir() {
    const std::filesystem::path folder = appSupportDir();
    std::filesystem::path current;
    // An absolute path yields its root first and then each name, so every parent is made before
    // its child.
    for (const std::filesystem::path& part : folder) {
        current /= part;
        if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) {
            return;
        }
    }
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
        (info.st_mode & 077) != 0) {
        ::chmod(folder.c_str(), 0700);
    }
}

std::filesystem::path logsDir() { return appSupportDir() / "Logs"; }

std::filesystem::path sentryDir() { return appSupportDir() / "Sentry"; }

std::filesystem::path anonymousUserIdFile() { return appSupportDir() / "anonymous_user_id.txt"; }

} // namespace quavermint
