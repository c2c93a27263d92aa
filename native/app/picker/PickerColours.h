#pragma once

#include <cstdint>

// The picker's palette (ARGB), shared by its components.
namespace quavermint::picker {

inline constexpr std::uint32_t kAccent = 0xff0a84ff;
inline constexpr std::uint32_t kBright = 0xfff2f2f7;
inline constexpr std::uint32_t kGrey = 0xffb9b9bf;
inline constexpr std::uint32_t kDim = 0xffa3a3a9;

} // namespace quavermint::picker
