#pragma once

#include <cstdint>

namespace quavermint {

// Packet timestamps count 100-ns units.
inline constexpr std::int64_t kUnitsPerSecond = 10'000'000;

} // namespace quavermint
