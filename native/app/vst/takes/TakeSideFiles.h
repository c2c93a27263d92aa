#pragma once

#include <array>

namespace quavermint {

// Suffixes of the files hosts write beside a take (waveform caches); they go with the take.
inline constexpr std::array<const char*, 3> kSideFileSuffixes{".asd", ".reapeaks", ".peak"};

} // namespace quavermint
