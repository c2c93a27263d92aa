#pragma once

#include <array>
#include <cstdint>

namespace quavermint {

// The key whose profile correlates best with a chroma vector.
struct KeyMatch {
    std::int32_t tonic = 0; // 0 = C ... 11 = B
    bool minor = false;
    double best = -2.0;     // best Pearson correlation
    double second = -2.0;   // second-best correlation
};

// Profile sets: 0 Krumhansl-Kessler probe tones, 1 Temperley's Kostka-Payne corpus profile,
// 2 the take recorder's own profile. Any other number uses set 2.
// Correlates chroma (C first) with the major and the minor profile on every tonic; ties keep the
// earlier candidate (lower tonic, major before minor). A flat chroma correlates 0 everywhere.
KeyMatch detectKey(std::int32_t profileSet, const std::array<double, 12>& chroma);

// The key sharing the notes of (tonic, minor) in the other mode.
struct RelativeKey {
    std::int32_t tonic;
    bool minor;
};
RelativeKey relativeKeyOf(std::int32_t tonic, bool minor);

// Index into a 24-entry key table: the tonic for major, 12 + the tonic for minor.
inline std::int32_t keySlot(std::int32_t tonic, bool minor)
{
    return tonic + (minor ? 12 : 0);
}

} // namespace quavermint
