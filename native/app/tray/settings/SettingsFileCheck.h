#pragma once

// Looks at the settings file before JUCE parses it. JUCE's XML parser recurses once per nesting
// level and reads the whole file into memory, so a damaged or planted file (hundreds of thousands
// of nested elements) would crash the application at every start. A settings file is a flat list of
// values a few kilobytes long: anything far bigger or deeper, or anything that is not a regular
// file, is damaged.
//
// Any thread; blocks on the file system.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quavermint {

inline constexpr std::size_t kMaxSettingsFileBytes = 1024 * 1024;
inline constexpr int kMaxSettingsXmlDepth = 16;

// Why `file` must not be parsed, or nothing when it is fit to parse (or does not exist).
std::optional<std::string> settingsFileProblem(const std::filesystem::path& file);

// The deepest element nesting of `xml`, counted without parsing it (tags, end tags and empty
// elements; declarations, comments and CDATA sections are skipped). Stops counting once `limit` is
// passed and returns a value above it.
int xmlNestingDepth(std::string_view xml, int limit);

} // namespace quavermint
