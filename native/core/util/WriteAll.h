#pragma once

// Writing a whole buffer to a descriptor: write(2) may take less than it was given, or be
// interrupted by a signal.
#include <string_view>

namespace quavermint::util {

// Writes every byte of `bytes` to `fd` at its current offset, trying again after a short write
// or EINTR. False on the first other failure (errno tells which).
bool writeAll(int fd, std::string_view bytes);

} // namespace quavermint::util
