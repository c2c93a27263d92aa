#pragma once

#include <cstdint>
#include <string>

namespace quavermint {

// "C", "Db", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B" for pitch classes 0 to 11 (taken
// modulo 12).
std::string pitchClassName(std::int32_t pitchClass);

// "Am" for A minor, "F#" for F-sharp major.
std::string keyShortName(std::int32_t tonic, bool minor);

// "A minor", "F# major": the form the log uses.
std::string keyLongName(std::int32_t tonic, bool minor);

} // namespace quavermint
