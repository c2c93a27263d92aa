/*
 * Shortens a folder path for display: the home folder is replaced first, then the length is
 * measured, and only a path that is still too long is split and cut to its last names.
 */
#include "app/tray/settingswindow/FolderPathText.h"

#include <vector>

namespace quavermint::tray {
namespace {

std::vector<std::string> pathTokens(const std::string& path) {
    std::vector<std::string> tokens;
    std::string current;
    for (const char c : path) {
        if (c == '/' || c == '\\') {
            if (!current.empty()) {
                tokens.push_back(std::move(current));
            }
            // A moved-from string has no guaranteed content, so it is cleared before the next name
            // is collected.
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) {
        tokens.push_back(std::move(current));
    }
    return tokens;
}

} // namespace

std::string abbreviatedFolderPath(const std::string& fullPath, const std::string& home) {
    std::string shown = fullPath;
    if (!home.empty()) {
        if (const auto at = shown.find(home); at != std::string::npos) {
            shown.replace(at, home.size(), "~");
        }
    }
    // Counted in characters, not bytes: a folder name may hold non-ASCII letters.
    std::size_t characters = 0;
    for (const unsigned char c : shown) {
        // UTF-8 continuation bytes have the top bits 10 and are not counted, so a two-byte letter
        // such as "é" adds 1.
        characters += (c & 0xC0) != 0x80 ? 1 : 0;
    }
    if (characters <= kFolderPathMaxShown) {
        return shown;
    }
    const auto tokens = pathTokens(shown);
    // A long run of separators yields no names and is shown unchanged.
    if (tokens.empty()) {
        return shown;
    }
    // The names themselves are not cut, so the result can still be longer than the limit.
    if (tokens.size() == 1) {
        return ".../" + tokens.back();
    }
    return ".../" + tokens[tokens.size() - 2] + "/" + tokens.back();
}

} // namespace quavermint::tray
