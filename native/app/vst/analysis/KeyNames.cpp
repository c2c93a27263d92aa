/*
 * Spells keys for display from one fixed table of twelve note names, to which the short and long
 * forms add the mode.
 */
#include "app/vst/analysis/KeyNames.h"

#include <array>

namespace quavermint {

std::string pitchClassName(std::int32_t pitchClass)
{
    static constexpr std::array<const char*, 12> kNames{"C", "Db", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"};
    // Out-of-range numbers wrap, negative ones too: -1 gives 11, B.
    return kNames[static_cast<std::size_t>(((pitchClass % 12) + 12) % 12)];
}

std::string keyShortName(std::int32_t tonic, bool minor)
{
    return pitchClassName(tonic) + (minor ? "m" : "");
}

std::string keyLongName(std::int32_t tonic, bool minor)
{
    return pitchClassName(tonic) + (minor ? " minor" : " major");
}

} // namespace quavermint
