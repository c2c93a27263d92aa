#pragma once

// Folders only this user can enter, for what others must neither reach nor replace: the run
// folder, sockets, the host's audio pipe, the supervisor's files, logs under a shared folder.
//
// A folder that lies directly in a folder others may write to (such as /tmp) could have been made
// first by another user, who would then control what we put in it. Such a folder is therefore
// used only when it is a real folder (not a link) of this user, or of root with write access for
// root alone; anything else is refused with a message that names it. Any thread; blocks on the
// file system.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace quavermint::util {

// What stands in the way of a private folder.
struct FolderProblem {
    std::filesystem::path folder; // the folder that cannot be used
    int error = 0;                // EACCES: another user's; ENOTDIR: a link or a file; else the call's errno
    uid_t owner = 0;              // with EACCES: whose it is
    std::string what;             // with another errno: the step that failed ("create", "inspect", ...)

    // "/tmp/quavermint-1000 is not a private folder of ours: another user (uid 1001) made it
    // first", "...: a link or a file stands in its place", "cannot create ...: Permission denied".
    std::string describe() const;
};

// Makes the folders above `file` ready for it, from the root down: a missing folder is created
// with mode 0700, and one that lies directly in a folder others may write to must be a real folder
// of this user (it loses group and other access) or root's as above. The folder that holds `file`
// may itself be shared: the file's own creation must then be exclusive.
std::optional<FolderProblem> prepareFoldersAbove(const std::filesystem::path& file);

// `folder` and the folders above it: as prepareFoldersAbove, and `folder` itself must be a real
// folder of this user, created or narrowed to mode 0700.
std::optional<FolderProblem> preparePrivateFolder(const std::filesystem::path& folder);

// preparePrivateFolder, throwing std::runtime_error with the problem's description.
void ensurePrivateFolder(const std::filesystem::path& folder);

} // namespace quavermint::util
