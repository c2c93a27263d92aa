#pragma once

// What our VST3 host's "stream" check leaves for a test to judge: the track it wrote (interleaved
// 32-bit floats) and the plug-in's log with the link's diagnostic lines. Header-only.
#include "support/FileText.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quavermint::test {

inline std::vector<float> readFloats(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

// The sum of one counter (as "underrun=") over the link's diagnostic lines in a plug-in log.
inline int diagnosticTotal(const std::string& log, const std::string& counter) {
    int total = 0;
    std::size_t at = 0;
    while ((at = log.find("DIAG ", at)) != std::string::npos) {
        const std::size_t end = log.find('\n', at);
        const std::size_t field = log.find(" " + counter, at);
        if (field != std::string::npos && field < end) {
            total += std::atoi(log.c_str() + field + 1 + counter.size());
        }
        at = end == std::string::npos ? log.size() : end;
    }
    return total;
}

} // namespace quavermint::test
