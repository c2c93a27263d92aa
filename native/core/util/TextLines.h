#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quavermint::util {

// The whole content of `file`; nullopt when it cannot be opened or read. Any thread; blocks.
std::optional<std::string> readWholeFile(const std::filesystem::path& file);

// `text` cut at line feeds, like reading it with std::getline: a final line feed does not start
// another (empty) line. The views point into `text`.
std::vector<std::string_view> splitLines(std::string_view text);

} // namespace quavermint::util
