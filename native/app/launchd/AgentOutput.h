#pragma once

// Opens the file an agent's standard output or error is appended to (StandardOutPath,
// StandardErrorPath). Missing folders are created with mode 0700. A file below a folder that others
// may write into (such as /tmp) is used only when the folder of ours directly below the shared one
// (such as "/tmp/quavermint-<uid>") is a real folder, ours and 0700 (util::prepareFoldersAbove), so
// nobody else can plant a link or read what the agent writes; the file itself is never opened
// through a link.
#include <string>

namespace quavermint::launchd {

// A descriptor (close-on-exec) open for appending: the file, or /dev/null when `path` is empty or
// cannot be used safely, in which case `problem` says why. -1 only when even /dev/null fails.
int openAgentOutput(const std::string& path, std::string& problem);

} // namespace quavermint::launchd
