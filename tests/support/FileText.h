#pragma once

#include <filesystem>
#include <string>

namespace quavermint::test {

// The whole file as bytes; empty when it cannot be read.
std::string readFile(const std::filesystem::path& file);

// Replaces the file with `text`, creating its folder first.
void writeFile(const std::filesystem::path& file, const std::string& text);

}  // namespace quavermint::test
