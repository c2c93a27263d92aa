#pragma once

// A folder only this user can enter, for files that must not be reachable by others (the host's
// audio pipe and its sound-server command socket, the run folder of the start-daemon marker).
#include <filesystem>

namespace quavermint::util {

// Creates `path` (and missing parents) with mode 0700, or checks an existing one: a real folder (not
// a link) owned by this user; group and other access is removed. Throws std::runtime_error naming
// the reason otherwise.
void ensurePrivateFolder(const std::filesystem::path& path);

} // namespace quavermint::util
