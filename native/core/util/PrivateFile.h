#pragma once

// Files that hold the user's data (logs, settings, markers, spools) are readable by the user only.
#include <filesystem>

namespace quavermint::util {

// Makes sure `file` exists before a stream (std::ofstream, JUCE) opens it, so that a new file gets
// mode 0600 rather than what the process's umask leaves (usually 0644); an existing file is left
// as it is, and a link at the name is neither followed nor replaced. False when no file could be
// made. Any thread; blocks on the file system.
bool createPrivateFile(const std::filesystem::path& file);

// Creates `file` afresh for writing, mode 0600: exclusively (an existing name of any kind, a file
// or a link someone planted, fails with EEXIST and is never opened, followed or truncated), with
// close-on-exec. Returns the descriptor (the caller's to close), or -1 with errno set. Any thread;
// blocks on the file system.
int createNewPrivateFile(const std::filesystem::path& file);

} // namespace quavermint::util
