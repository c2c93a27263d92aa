#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>

namespace quavermint {

// Deletes the take and the analysis files that audio workstations write beside an audio file
// (the take's full name followed by ".asd", ".reapeaks" or ".peak"), side files first. Missing
// files are skipped; an empty path does nothing. Links are removed, never followed.
void deleteTakeFiles(const std::filesystem::path& take);

// Total size of every regular "*.wav" file in `folder` and all its subfolders (hidden ones too).
// Symbolic links are neither counted nor followed, so a link cycle cannot trap the walk; folders
// that cannot be read are skipped. Blocks on the file system: run it off the message thread.
std::int64_t wavFolderBytes(const std::filesystem::path& folder);

// Deletes, with deleteTakeFiles, every "*.wav" directly in `folder` last modified before
// `cutoff`. Returns how many takes were deleted. A missing folder deletes nothing.
int deleteTakesOlderThan(const std::filesystem::path& folder, std::filesystem::file_time_type cutoff);

} // namespace quavermint
