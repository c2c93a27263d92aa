#pragma once

#include "core/util/OwnFolder.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace quavermint {

// Where the plug-in keeps its takes, below one application-support folder:
//   default recordings folder   <app support>/Recordings
//   recordings folder marker    <app support>/.vst-recordings-dir, the absolute path of the folder
//                               the user chose (surrounding white space ignored)
//   recordings folder           the marker's folder, else the default one
//   staging folder              <recordings>/.quavermint-tmp, where takes are written; mode 0700
//   tmp folder                  <recordings>/tmp, written by nothing; cleaned like the staging
//                               folder, but only below the default recordings folder
// Any thread; every call reads the marker afresh and blocks on the file system.
class TakeFolders final {
public:
    explicit TakeFolders(std::filesystem::path appSupport);

    std::filesystem::path defaultRecordingsFolder() const;
    std::filesystem::path recordingsFolderMarker() const;

    // The marker's folder when it exists or can be created; otherwise the default folder, created
    // when missing (a failure is ignored). A marker that holds no absolute path is ignored.
    std::filesystem::path recordingsFolder() const;
    // The user's choice: an empty path or the default folder deletes the marker, an absolute path
    // is written into it (whole or not at all). False when the marker could not be changed or the
    // path is relative.
    bool setRecordingsFolder(const std::filesystem::path& folder) const;

    // The staging folder, opened for a new take: created with mode 0700 when missing; an existing
    // one must be a real folder of this user (a recordings folder may be shared, and another user
    // may have put a link or a folder of their own at the name), and is narrowed to 0700. Empty,
    // with `problem` saying why, otherwise.
    util::OwnFolder openStagingFolder(std::string& problem) const;
    // The staging folder's path, made ready as above (a failure is ignored).
    std::filesystem::path takeStagingFolder() const;
    // The staging folder's path alone.
    std::filesystem::path stagingFolderPath() const;

    // Total size of the takes below the recordings folder, staging folder included (wavFolderBytes).
    // Blocks on the file system: the recorder runs it on its FolderSizeScanner.
    std::int64_t recordingsFolderBytes() const;

    // Deletes the takes (with their side files) last modified before now - 6 hours in the staging
    // folder and, when the recordings folder is the default one, in its tmp folder: a "tmp" in a
    // folder the user chose may hold the user's own files. A folder that is a link or another
    // user's is left alone, and only this user's regular files go. Returns how many were deleted.
    int cleanUpStaleTakes(std::filesystem::file_time_type now) const;

    static constexpr std::chrono::hours kStaleAfter{6};

private:
    std::filesystem::path appSupport;
};

// The folder a recordings folder marker names: its content without surrounding white space, when
// that is an absolute path; empty when the marker is missing, not a regular file or names no
// absolute path. Every reader of the marker goes through here, so they all agree on the folder.
std::filesystem::path readRecordingsFolderMarker(const std::filesystem::path& marker);

} // namespace quavermint
