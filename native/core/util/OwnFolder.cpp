/*
 * Keeps one checked descriptor per folder and does all later work relative to it, so renaming or
 * replacing the path afterwards does not redirect that work. Both factories go through
 * openCheckedFolder, and an object exists with a valid descriptor only if that passed. Listing and
 * deleting share isOwnFile, so they agree on which entries count as the user's own. Callers test
 * the object for emptiness before using it.
 */
#include "core/util/OwnFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

namespace quavermint::util {
namespace {

std::filesystem::file_time_type fileTimeOf(const struct stat& info) {
    using namespace std::chrono;
    const auto sinceEpoch = seconds(info.st_mtim.tv_sec) + nanoseconds(info.st_mtim.tv_nsec);
    const auto system = system_clock::time_point(duration_cast<system_clock::duration>(sinceEpoch));
    return std::filesystem::file_time_type::clock::from_sys(system);
}

// Opens `path` as a folder without following a link in its last part, and checks that it is this
// user's. -1 with `problem` set otherwise.
int openCheckedFolder(const std::filesystem::path& path, std::string& problem) {
    // O_DIRECTORY and O_NOFOLLOW make the open itself fail on a file or a link, which arrives as
    // ENOTDIR or ELOOP.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        problem = path.string() + (error == ELOOP || error == ENOTDIR
                                       ? " is not a private folder of ours: a link or a file stands in its place"
                                       : std::string(": ") + std::strerror(error));
        return -1;
    }
    struct stat info {};
    // The owner is read from the open descriptor, not the path, so the folder checked is the
    // folder used.
    if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid()) {
        problem = path.string() + " is not a private folder of ours: another user (uid " +
                  std::to_string(info.st_uid) + ") made it";
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

OwnFolder::~OwnFolder() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// The source is left with -1, so its destructor closes nothing and the descriptor has one owner.
OwnFolder::OwnFolder(OwnFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

OwnFolder& OwnFolder::operator=(OwnFolder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

OwnFolder OwnFolder::prepare(const std::filesystem::path& path, std::string& problem) {
    // EEXIST is accepted because the name may hold our folder from an earlier run;
    // openCheckedFolder then judges what stands there.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        problem = "cannot create " + path.string() + ": " + std::strerror(errno);
        return {};
    }
    const int fd = openCheckedFolder(path, problem);
    if (fd < 0) {
        return {};
    }
    struct stat info {};
    // 077 selects the group and other bits: 0755 leaves 055 and is narrowed, while 0700 leaves 0
    // and is not touched.
    if (::fstat(fd, &info) != 0 || ((info.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0)) {
        problem = "cannot make " + path.string() + " private: " + std::strerror(errno);
        ::close(fd);
        return {};
    }
    return OwnFolder(fd, path);
}

OwnFolder OwnFolder::openExisting(const std::filesystem::path& path, std::string& problem) {
    struct stat info {};
    // Only a missing folder returns without a problem text; other lstat errors go on to the open,
    // which reports them.
    if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT) {
        return {};
    }
    const int fd = openCheckedFolder(path, problem);
    return fd < 0 ? OwnFolder() : OwnFolder(fd, path);
}

int OwnFolder::createFile(const std::string& name) const {
    return ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

bool OwnFolder::isOwnFile(const std::string& name, struct stat& info) const {
    // A link is examined itself rather than its target, so it fails the regular-file test.
    return ::fstatat(fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
           info.st_uid == ::geteuid();
}

std::vector<OwnFolder::File> OwnFolder::ownFiles() const {
    std::vector<File> files;
    // The stream takes over its descriptor and closedir closes it, so it gets a fresh one; handing
    // over fd_ would end this object's hold on the folder.
    const int listFd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* folder = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (folder == nullptr) {
        // A failed fdopendir leaves the descriptor with us to close.
        if (listFd >= 0) {
            ::close(listFd);
        }
        return files;
    }
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        struct stat info {};
        if (name != "." && name != ".." && isOwnFile(name, info)) {
            files.push_back({name, fileTimeOf(info)});
        }
    }
    ::closedir(folder);
    return files;
}

bool OwnFolder::removeOwnFile(const std::string& name) const {
    struct stat info {};
    return isOwnFile(name, info) && ::unlinkat(fd_, name.c_str(), 0) == 0;
}

} // namespace quavermint::util
