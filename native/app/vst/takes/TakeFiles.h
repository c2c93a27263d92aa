#pragma once

#include "core/util/OwnFolder.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace quavermint {

// Deletes the take and the analysis files that audio workstations write beside an audio file
// (the take's full name followed by ".asd", ".reapeaks" or ".peak"), side files first. Missing
// files are skipped; an empty path does nothing. Links are removed, never followed.
void deleteTakeFiles(const std::filesystem::path& take);

// Total size of every regular "*.wav" file in `folder` and all its subfolders (hidden ones too).
// Symbolic links are neither counted nor followed, so a link cycle cannot trap the walk; folders
// that cannot be read are skipped. Blocks on the file system: run it off the message thread.
std::int64_t wavFolderBytes(const std::filesystem::path& folder);

// Creates a new take file in `folder` under the first name numbered from `stem` (numberedChild, in
// brackets) that is free when it is made: each name is created exclusively, so an existing file or
// link, another user's or the user's own earlier take, is never opened or truncated. Mode 0600.
// Returns the descriptor, open for writing, and sets `file`; -1 when no file could be made.
int createNewTake(const util::OwnFolder& folder, const std::string& stem, std::filesystem::path& file);

// Deletes every "*.wav" directly in `folder` last modified before `cutoff`, with its side files.
// Only regular files of this user go: a link is never followed nor removed, another user's file
// stays. Returns how many takes were deleted.
int deleteTakesOlderThan(const util::OwnFolder& folder, std::filesystem::file_time_type cutoff);

} // namespace quavermint
