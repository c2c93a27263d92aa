// The nesting check that stands before JUCE's XML parser for a host's saved state and a take's
// iXML chunk. Whatever the text, the check never fails hard; and whenever it lets a text through,
// the tree JUCE's parser builds from it is never deeper than the check said.
#include "core/util/XmlNesting.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t kLimit = 64;

std::size_t depthOf(const juce::XmlElement& root) {
    std::size_t deepest = 0;
    std::vector<std::pair<const juce::XmlElement*, std::size_t>> pending{{&root, 1}};
    while (!pending.empty()) {
        const auto [element, depth] = pending.back();
        pending.pop_back();
        if (element->isTextElement()) {
            continue;
        }
        deepest = std::max(deepest, depth);
        for (const auto* child : element->getChildIterator()) {
            pending.emplace_back(child, depth + 1);
        }
    }
    return deepest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto depth = quavermint::util::plainXmlDepth(text, kLimit);
    if (!depth) {
        return 0;
    }
    if (*depth > kLimit) {
        __builtin_trap();
    }
    // The way a saved state and a WAV chunk reach the parser.
    const auto parsed = juce::parseXML(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())));
    if (parsed != nullptr && depthOf(*parsed) > *depth) {
        __builtin_trap();
    }
    return 0;
}
