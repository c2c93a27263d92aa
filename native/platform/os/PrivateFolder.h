#pragma once

// A folder only this user can enter, for sockets, locks and files that others must not reach or
// replace (control sockets, agent files, logs under a shared folder such as /tmp).
#include <filesystem>

namespace quavermint::os {

// Creates `path` with mode 0700 when it is missing (its parent must exist), or checks an existing
// one: a real folder (not a link) owned by this user, narrowed to 0700 when group or others had
// access. Returns 0, or the errno that makes it unusable (EACCES for another owner, ENOTDIR for a
// link or a file in its place). Any thread; blocks on the file system.
int preparePrivateFolder(const std::filesystem::path& path);

} // namespace quavermint::os
