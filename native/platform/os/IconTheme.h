#pragma once

// Application icons as the source picker shows them: 32 x 32 PNG images taken as they are from the
// icon theme (no image library here, so nothing is scaled or converted).

#include "platform/os/DesktopEntryIndex.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quavermint::os {

inline constexpr std::uint32_t kAppIconPixels = 32;

// Width and height of a PNG image from its header; nullopt when `bytes` is no PNG.
std::optional<std::pair<std::uint32_t, std::uint32_t>> pngSize(const std::vector<std::uint8_t>& bytes);

// The file of a 32 x 32 PNG for a desktop entry's Icon value: an absolute path is taken as it is;
// a name is looked up in "icons/hicolor/32x32/apps/<name>.png" below each data folder (the
// fallback theme every application installs into), then in "pixmaps/<name>.png". nullopt when no
// such file exists or it is not a 32 x 32 PNG.
std::optional<std::filesystem::path> findAppIcon(const std::string& icon, const XdgDataDirs& dirs);

// The bytes of that file; empty when there is none. Any thread; blocks on the file system.
std::vector<std::uint8_t> loadAppIconPng(const std::string& icon, const XdgDataDirs& dirs);

} // namespace quavermint::os
