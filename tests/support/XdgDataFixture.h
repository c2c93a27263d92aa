#pragma once

#include "support/TempDir.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quavermint::test {

// Temporary XDG data folders holding desktop entries and icons, for the code that recognises
// running applications. Folder 0 plays $XDG_DATA_HOME, the others $XDG_DATA_DIRS in order.
class XdgDataFixture final {
public:
    explicit XdgDataFixture(int folders = 2);

    // Every data folder, most important first.
    std::vector<std::filesystem::path> folders() const;
    // "XDG_DATA_DIRS"-style list of the folders after the first.
    std::string dataDirsList() const;

    // Writes "<folder>/applications/<relativePath>" (".desktop" is not added).
    std::filesystem::path addEntry(int folder, const std::string& relativePath, const std::string& text);
    // Writes a PNG header of that size at "<folder>/<relativePath>"; returns its bytes.
    std::vector<std::uint8_t> addPng(int folder, const std::string& relativePath, std::uint32_t width, std::uint32_t height);
    // Moves the modification time of "<folder>/applications" forward, as adding a file would on
    // a file system with coarse time stamps.
    void touchApplications(int folder);

    // The bytes of a small PNG image of that size (signature, IHDR, IEND).
    static std::vector<std::uint8_t> pngBytes(std::uint32_t width, std::uint32_t height);

private:
    TempDir root_{"qm-xdg"};
    int folders_;
};

} // namespace quavermint::test
