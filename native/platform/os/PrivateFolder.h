#pragma once

// A folder only this user can enter, for sockets, locks and files that others must not reach or
// replace (control sockets, agent files, logs under a shared folder such as /tmp).
#include <filesystem>

namespace quavermint::os {

// util::preparePrivateFolder (core/util/PrivateFolder.h) for callers that keep to errno: creates
// `path` (and missing folders above it) with mode 0700, or checks an existing one: a real folder
// (not a link) owned by this user, narrowed to 0700 when group or others had access; so is every
// folder above it that lies in a folder others may write to. Returns 0, or the errno that makes it
// unusable (EACCES for another owner, ENOTDIR for a link or a file in its place). Any thread;
// blocks on the file system.
int preparePrivateFolder(const std::filesystem::path& path);

} // namespace quavermint::os
