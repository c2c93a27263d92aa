/*
 * Builds a throwaway tree of XDG data folders, named data0, data1 and so on below one temporary
 * root. The constructor makes each folder's "applications" subfolder; later calls pick a folder by
 * its index, which must be at least 0 and below the count given to the constructor. Nothing but
 * the root and that count is stored, so the paths are worked out afresh on each call. Entries and
 * images share one write path, and images get their bytes from the static PNG builder.
 */
#include "support/XdgDataFixture.h"

#include <chrono>
#include <fstream>

namespace quavermint::test {
namespace {

// Most significant byte first, as PNG stores its integers: 13 becomes 00 00 00 0D.
void appendBigEndian(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// Makes the missing parent folders first, so a relative path may name subfolders that do not exist
// yet. A file already there is replaced.
void writeBytes(const std::filesystem::path& path, const void* data, std::size_t size) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

} // namespace

XdgDataFixture::XdgDataFixture(int folders) : folders_(folders) {
    for (const auto& folder : this->folders()) {
        std::filesystem::create_directories(folder / "applications");
    }
}

std::vector<std::filesystem::path> XdgDataFixture::folders() const {
    std::vector<std::filesystem::path> result;
    for (int i = 0; i < folders_; ++i) {
        result.push_back(root_.path() / ("data" + std::to_string(i)));
    }
    return result;
}

std::string XdgDataFixture::dataDirsList() const {
    std::string list;
    const auto all = folders();
    // Starts at 1 because folder 0 stands for the home folder. With a single folder the list is
    // empty.
    for (std::size_t i = 1; i < all.size(); ++i) {
        list += (list.empty() ? "" : ":") + all[i].string();
    }
    return list;
}

std::filesystem::path XdgDataFixture::addEntry(int folder, const std::string& relativePath, const std::string& text) {
    const std::filesystem::path path = folders()[static_cast<std::size_t>(folder)] / "applications" / relativePath;
    writeBytes(path, text.data(), text.size());
    return path;
}

std::vector<std::uint8_t> XdgDataFixture::addPng(int folder, const std::string& relativePath, std::uint32_t width,
                                                 std::uint32_t height) {
    const std::vector<std::uint8_t> bytes = pngBytes(width, height);
    writeBytes(folders()[static_cast<std::size_t>(folder)] / relativePath, bytes.data(), bytes.size());
    return bytes;
}

void XdgDataFixture::touchApplications(int folder) {
    const std::filesystem::path dir = folders()[static_cast<std::size_t>(folder)] / "applications";
    // Counts from the folder's present stamp, not from the clock, so repeated calls each move it
    // five seconds further.
    std::filesystem::last_write_time(dir, std::filesystem::last_write_time(dir) + std::chrono::seconds(5));
}

std::vector<std::uint8_t> XdgDataFixture::pngBytes(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Length of the IHDR data: 4 bytes of width, 4 of height and the 5 single bytes below make 13.
    appendBigEndian(bytes, 13);
    for (char c : {'I', 'H', 'D', 'R'}) {
        bytes.push_back(static_cast<std::uint8_t>(c));
    }
    appendBigEndian(bytes, width);
    appendBigEndian(bytes, height);
    for (std::uint8_t b : {8, 6, 0, 0, 0}) { // 8-bit RGBA, no interlace
        bytes.push_back(b);
    }
    appendBigEndian(bytes, 0); // checksum: not looked at here
    appendBigEndian(bytes, 0);
    for (char c : {'I', 'E', 'N', 'D'}) {
        bytes.push_back(static_cast<std::uint8_t>(c));
    }
    appendBigEndian(bytes, 0xAE426082u);
    return bytes;
}

} // namespace quavermint::test
