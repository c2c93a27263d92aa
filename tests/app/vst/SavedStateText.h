#pragma once

// Saved states as a project file may hold them, written by hand for the plug-in's state checks (in
// process and through the VST3 wrapper). Header-only.
#include "support/NestedXml.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace quavermint::test {

// JUCE's binary XML wrapper (AudioProcessor::copyXmlToBinary) around `xml`: a magic number, the
// text's length with its terminating zero, the text.
inline std::string binaryXmlState(const std::string& xml) {
    std::string out(8, '\0');
    const std::uint32_t magic = 0x21324356;
    const auto length = static_cast<std::uint32_t>(xml.size() + 1);
    std::memcpy(out.data(), &magic, 4);
    std::memcpy(out.data() + 4, &length, 4);
    return out + xml + std::string(1, '\0');
}

} // namespace quavermint::test
