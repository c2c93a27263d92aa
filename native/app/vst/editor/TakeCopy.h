#pragma once

// "Save as…" of a take: the copy is written beside the destination under a temporary name and
// renamed over it only once complete, so the destination is never half-written and an existing
// file there stays whole when the copy fails. Any thread; blocks on the file system.

#include <filesystem>

namespace quavermint {

enum class TakeCopyResult {
    copied,
    sameFile, // the destination is the take itself (through any link or spelling): nothing to do
    failed,   // nothing changed at the destination
};

TakeCopyResult copyTakeTo(const std::filesystem::path& take, const std::filesystem::path& destination);

} // namespace quavermint
