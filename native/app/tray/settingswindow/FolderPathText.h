#pragma once

// The recording folder as the settings' "Folder" row shows it: the home folder written as "~",
// and a path longer than 34 characters cut down to "..." and its last two folder names.

#include <string>

namespace quavermint::tray {

inline constexpr std::size_t kFolderPathMaxShown = 34;

// "/home/ann/Music/Some Long Folder Name/Recordings 2024" with home "/home/ann" ->
// ".../Some Long Folder Name/Recordings 2024". The first occurrence of `home` becomes "~" (no
// replacement for an empty home); tokens are split at "/" and "\" with empty ones dropped.
std::string abbreviatedFolderPath(const std::string& fullPath, const std::string& home);

} // namespace quavermint::tray
