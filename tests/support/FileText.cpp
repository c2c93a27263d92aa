/*
 * Reads and writes whole files in binary mode, so bytes pass through without newline translation.
 */
#include "support/FileText.h"

#include <fstream>
#include <sstream>

namespace quavermint::test {

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::filesystem::path& file, const std::string& text) {
    // A bare file name has no parent, so create_directories is not called with an empty path.
    if (file.has_parent_path()) {
        std::filesystem::create_directories(file.parent_path());
    }
    std::ofstream(file, std::ios::binary) << text;
}

}  // namespace quavermint::test
