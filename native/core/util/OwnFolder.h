#pragma once

// A folder held open by its descriptor that is a real folder of this user: never a link, never a
// folder another user made. What is created, listed or deleted through it stays inside it, even
// when the folder above is shared (a recordings folder in /tmp or a group folder) and someone who
// can write there swaps names around. Owns the descriptor; movable, not copyable.
//
// Any thread; every call blocks on the file system.
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace quavermint::util {

class OwnFolder final {
public:
    // A regular file of this user directly in the folder.
    struct File {
        std::string name;
        std::filesystem::file_time_type modified;
    };

    OwnFolder() = default;
    ~OwnFolder();
    OwnFolder(OwnFolder&& other) noexcept;
    OwnFolder& operator=(OwnFolder&& other) noexcept;
    OwnFolder(const OwnFolder&) = delete;
    OwnFolder& operator=(const OwnFolder&) = delete;

    // Opens `path`, first creating it with mode 0700 when it is missing (its parent must exist); a
    // folder of ours that others could enter is narrowed to 0700. Empty, with `problem` naming the
    // folder and the reason, when a link, a file or another user's folder stands there.
    static OwnFolder prepare(const std::filesystem::path& path, std::string& problem);
    // Opens an existing folder with the same checks, creating and changing nothing. Empty when it
    // is missing or fails a check (`problem` then says why; a missing folder leaves it empty).
    static OwnFolder openExisting(const std::filesystem::path& path, std::string& problem);

    explicit operator bool() const { return fd_ >= 0; }
    const std::filesystem::path& path() const { return path_; }

    // Creates `name` for writing, exclusively and without following a link: an existing name of
    // any kind fails with EEXIST, nothing is ever truncated. Mode 0600. Returns the descriptor
    // (close-on-exec, the caller's to close), or -1 with errno set.
    int createFile(const std::string& name) const;

    // The regular files of this user directly in the folder; links, folders and other users' files
    // are left out.
    std::vector<File> ownFiles() const;

    // Deletes `name` when it is a regular file of this user; a link, a folder or another user's
    // file stays. True when something was deleted.
    bool removeOwnFile(const std::string& name) const;

private:
    OwnFolder(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    bool isOwnFile(const std::string& name, struct stat& info) const;

    int fd_ = -1;
    std::filesystem::path path_;
};

} // namespace quavermint::util
