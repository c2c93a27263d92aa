#pragma once

#include <ctime>
#include <filesystem>
#include <string>

namespace quavermint {

// "take-" + the local time as "%Y%m%d-%H%M%S": the name of a new take file without its ".wav".
std::string takeFileStem(const std::tm& localTime);

// The first child of `folder` named `stem` + `suffix` that does not exist. On a clash a number
// from 2 upwards follows the stem: in brackets ("take-20261216-101500(2).wav"), or bare
// ("My Take2.wav"), with an underscore before it when the stem ends in a digit ("Take 1_2.wav").
// A stem already ending in a bracketed number counts on from it, in brackets.
std::filesystem::path nonexistentChild(const std::filesystem::path& folder, const std::string& stem,
                                       const std::string& suffix, bool numbersInBrackets);

// The name nonexistentChild tries at `attempt`: 0 is `stem` + `suffix`, 1 the first numbered name
// (2, or one past a bracketed number the stem ends in), and so on. For creating or moving files
// exclusively, name after name, where looking first and acting after would leave a gap.
std::filesystem::path numberedChild(const std::filesystem::path& folder, const std::string& stem,
                                    const std::string& suffix, bool numbersInBrackets, int attempt);

// The name a take shows after the user renamed it: white space trimmed at both ends, cut to its
// first kDisplayNameLength characters (UTF-8 characters, not bytes).
std::string takeDisplayName(const std::string& typed);
inline constexpr std::size_t kDisplayNameLength = 80;

// The file stem for a display name: without the characters "#@,;:<>*^|?\/ (so never a path),
// at most 128 characters, without leading dots (never hidden, never "." or ".."), trimmed.
// Empty when nothing usable is left.
std::string takeFileBaseName(const std::string& displayName);

} // namespace quavermint
