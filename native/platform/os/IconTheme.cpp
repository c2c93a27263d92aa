/*
 * Turns an icon value into an ordered list of candidate paths and takes the first whose content is
 * a PNG of exactly the wanted size. Finding the path and loading the bytes share that list and
 * that test, so they agree as long as the files stay the same. A file that is unreadable, too big
 * or of another size is passed over, and the search goes on.
 */
#include "platform/os/IconTheme.h"

#include "platform/os/TextFile.h"

#include <algorithm>
#include <array>

namespace quavermint::os {
namespace {

// Icons are small; a bigger "icon" is not read whole.
constexpr std::size_t kMaxIconBytes = 512 * 1024;

std::vector<std::uint8_t> readIconFile(const std::filesystem::path& file) {
    // One byte more than the limit is asked for, so that a file of exactly 524,288 bytes passes
    // and a longer one shows itself by its size.
    const std::optional<std::string> text = readSmallFile(file, kMaxIconBytes + 1);
    if (!text || text->size() > kMaxIconBytes) {
        return {};
    }
    return std::vector<std::uint8_t>(text->begin(), text->end());
}

// The caller makes sure that `at` + 3 is inside `bytes`. The bytes 0, 0, 1, 0 give 256.
std::uint32_t bigEndian32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

bool isAppIcon(const std::vector<std::uint8_t>& bytes) {
    const auto size = pngSize(bytes);
    return size && size->first == kAppIconPixels && size->second == kAppIconPixels;
}

std::vector<std::filesystem::path> candidates(const std::string& icon, const XdgDataDirs& dirs) {
    if (!icon.empty() && icon.front() == '/') {
        return {icon};
    }
    // A bare name only: "../x" or "a/b" would leave the theme folders.
    if (icon.empty() || icon.find('/') != std::string::npos || icon == "." || icon == "..") {
        return {};
    }
    const std::string file = icon.ends_with(".png") ? icon : icon + ".png";
    std::vector<std::filesystem::path> paths;
    for (const std::filesystem::path& dir : dirs.dirs) {
        paths.push_back(dir / "icons" / "hicolor" / "32x32" / "apps" / file);
    }
    // A second loop, so that a themed icon in the last data folder still wins over a pixmap in the
    // first.
    for (const std::filesystem::path& dir : dirs.dirs) {
        paths.push_back(dir / "pixmaps" / file);
    }
    return paths;
}

} // namespace

std::optional<std::pair<std::uint32_t, std::uint32_t>> pngSize(const std::vector<std::uint8_t>& bytes) {
    // Signature, then the IHDR chunk: length (4), "IHDR", width (4), height (4).
    static constexpr std::array<std::uint8_t, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The height ends at byte 23, so 24 bytes cover every fixed index used here; the size has to
    // be tested first.
    if (bytes.size() < 24 || !std::equal(kSignature.begin(), kSignature.end(), bytes.begin()) ||
        bytes[12] != 'I' || bytes[13] != 'H' || bytes[14] != 'D' || bytes[15] != 'R') {
        return std::nullopt;
    }
    return std::make_pair(bigEndian32(bytes, 16), bigEndian32(bytes, 20));
}

std::optional<std::filesystem::path> findAppIcon(const std::string& icon, const XdgDataDirs& dirs) {
    for (const std::filesystem::path& path : candidates(icon, dirs)) {
        if (isAppIcon(readIconFile(path))) {
            return path;
        }
    }
    return std::nullopt;
}

std::vector<std::uint8_t> loadAppIconPng(const std::string& icon, const XdgDataDirs& dirs) {
    for (const std::filesystem::path& path : candidates(icon, dirs)) {
        std::vector<std::uint8_t> bytes = readIconFile(path);
        if (isAppIcon(bytes)) {
            return bytes;
        }
    }
    return {};
}

} // namespace quavermint::os
