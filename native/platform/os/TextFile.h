#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quavermint::os {

// The content of a small text file such as /proc/<pid>/stat or a desktop entry, read whole (at
// most `maxBytes`; longer files are cut). nullopt when it cannot be opened or read.
// Any thread; blocks on the file system.
std::optional<std::string> readSmallFile(const std::filesystem::path& file, std::size_t maxBytes = 1 << 20);

// The same for a file that another process names: nullopt unless it is a regular file, so that a
// FIFO, a terminal or a socket named in its place cannot hold the reader up.
std::optional<std::string> readSmallRegularFile(const std::filesystem::path& file,
                                                std::size_t maxBytes = 1 << 20);

} // namespace quavermint::os
