#pragma once

#include <cstddef>

namespace quavermint {

// Longest device text (name, uid) kept, in UTF-8 bytes: what fits a 512-byte buffer with its terminator.
inline constexpr std::size_t kMaxUtf8Bytes = 511;

} // namespace quavermint
