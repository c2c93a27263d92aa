#pragma once

// Moving a file of the user's data to a new name without ever replacing what stands there: a
// file, a folder or a link another user planted at the name, or the user's own earlier file.
#include <filesystem>

namespace quavermint::util {

enum class MoveOutcome {
    moved,     // the file is at `to` and no longer at `from`
    nameTaken, // something stands at `to`; nothing changed
    failed,    // nothing changed (a copy half made is removed)
};

// Renames `from` to `to` with RENAME_NOREPLACE; where the file system cannot do that, links the
// file to `to` (which never replaces either) and removes `from`. Across file systems the file is
// copied into a new file made exclusively, without following a link, with mode 0600, and `from`
// is removed afterwards (when that fails, the copy stays and the outcome is `failed`). Any thread;
// blocks on the file system.
MoveOutcome moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace quavermint::util
