#include "app/vst/SavedState.h"

#include "core/util/XmlNesting.h"

#include <cmath>
#include <string_view>

namespace savedstate {
namespace {

// AudioProcessor::copyXmlToBinary: this number, the text's length, the text.
constexpr juce::uint32 kXmlMagic = 0x21324356;
constexpr int kHeaderBytes = 8;

} // namespace

std::unique_ptr<juce::XmlElement> readXml(const void* data, int sizeInBytes) {
    if (data == nullptr || sizeInBytes <= kHeaderBytes || sizeInBytes > kMaxBytes ||
        juce::ByteOrder::littleEndianInt(data) != kXmlMagic) {
        return nullptr;
    }
    // The text exactly as getXmlFromBinary takes it.
    const auto stringLength = static_cast<int>(juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(data, 4)));
    if (stringLength <= 0) {
        return nullptr;
    }
    const std::string_view text(static_cast<const char*>(data) + kHeaderBytes,
                                static_cast<std::size_t>(std::min(sizeInBytes - kHeaderBytes, stringLength)));
    if (!quavermint::util::plainXmlDepth(text, kMaxDepth).has_value()) {
        return nullptr;
    }
    return juce::AudioProcessor::getXmlFromBinary(data, sizeInBytes);
}

void replaceNonFiniteValues(juce::ValueTree& tree, juce::AudioProcessorValueTreeState& parameters) {
    static const juce::Identifier id("id");
    static const juce::Identifier value("value");
    // The parameter tree takes a value from every child whose id names one of its parameters.
    for (juce::ValueTree child : tree) {
        auto* parameter = parameters.getParameter(child.getProperty(id).toString());
        if (parameter == nullptr || !child.hasProperty(value)) {
            continue;
        }
        if (!std::isfinite(static_cast<float>(child.getProperty(value)))) {
            child.setProperty(value, parameter->convertFrom0to1(parameter->getDefaultValue()), nullptr);
        }
    }
}

} // namespace savedstate
