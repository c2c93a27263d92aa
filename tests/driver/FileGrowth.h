#pragma once

// Waits for a file that another program writes (a recorder) to reach a size, woken by inotify rather
// than by polling. The limit only keeps a broken test from hanging; it is never what a test asserts.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace quavermint::test {

// True once `path` holds at least `bytes` bytes; false at the limit.
bool waitForFileSize(const std::filesystem::path& path, std::uintmax_t bytes,
    std::chrono::milliseconds limit = std::chrono::seconds(30));

// True once `path` exists (a socket, a pipe or a file that another program creates); false at the limit.
bool waitForPath(const std::filesystem::path& path, std::chrono::milliseconds limit = std::chrono::seconds(30));

// The file's content as 32-bit floats (a whole number of them).
std::vector<float> readFloats(const std::filesystem::path& path);

} // namespace quavermint::test
