#pragma once

#include <filesystem>
#include <string_view>

namespace quavermint::util {

// Replaces `target` with `content` so that readers see either the old or the new file, never a
// half-written one: the bytes go to a unique temporary sibling (mkstemp in the target's folder,
// so two writers, in one process or several, never share a temporary) which is then renamed over
// the target. The folder must exist. The new file is readable by its owner only.
// Any thread; blocks on the file system. Returns false when a step fails: the target is then left
// as it was and the temporary is removed.
bool replaceFileAtomically(const std::filesystem::path& target, std::string_view content);

} // namespace quavermint::util
