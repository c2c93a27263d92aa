#pragma once

// Opens the file an agent's standard output or error is appended to (StandardOutPath,
// StandardErrorPath). Missing folders are created with mode 0700. A file below a folder that others
// may write into (such as /tmp) is used only when the folder of ours directly below the shared one
// (such as "/tmp/quavermint-<uid>") is a real folder, ours and 0700 (util::prepareFoldersAbove), so
// nobody else can plant a link or read what the agent writes; the file itself is never opened
// through a link.
#include <cstdint>
#include <string>

namespace quavermint::launchd {

// The most an agent's output file may hold before the supervisor moves its newest part aside: a
// service that writes without pause (a log line per refused connection of another user) must
// not fill the disk. launchd has no such cap. The file may outgrow it between two looks of the
// supervisor (at each launch and once a second while the agent runs); what is moved aside is kept
// in one ".1" file of at most this size.
inline constexpr std::uintmax_t kAgentOutputCap = 1u << 20;

// A descriptor (close-on-exec) open for appending: the file, or /dev/null when `path` is empty or
// cannot be used safely, in which case `problem` says why. -1 only when even /dev/null fails.
int openAgentOutput(const std::string& path, std::string& problem);

// When the regular file at `path` holds more than `cap` bytes: its last `cap` bytes (from the
// first line that starts in them) replace "<path>.1", and the file is emptied in place, so the
// agent that appends to it goes on writing at its start. Lines written between the copy and the
// emptying are lost. Links, files of other kinds or owners are left alone. True when it emptied
// the file.
bool capAgentOutput(const std::string& path, std::uintmax_t cap);

} // namespace quavermint::launchd
