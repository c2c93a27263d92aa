// The check JUCE's VST3 wrapper asks before it reads its private data out of a saved state. Whatever
// the bytes, the check never fails hard; and whenever it lets private data through, JUCE's reader
// reads it within its bytes (AddressSanitizer watches) into a tree without children.
#include "app/vst/WrapperPrivateState.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using quavermint::vst3state::kPrivateDataMarker;
    // The bytes as private data alone, and as a whole saved state with its size field.
    if (quavermint::vst3state::isPlainPrivateTree(data, size)) {
        // A copy of exactly its size: a read past it is a read past the allocation.
        std::vector<std::uint8_t> exact(data, data + size);
        const juce::ValueTree tree = juce::ValueTree::readFromData(exact.data(), exact.size());
        if (tree.getNumChildren() != 0) {
            __builtin_trap();
        }
    }
    const std::size_t framing = kPrivateDataMarker.size() + sizeof(std::uint64_t);
    if (size >= framing) {
        std::uint64_t privateSize = 0;
        std::memcpy(&privateSize, data + size - framing, sizeof privateSize);
        if (quavermint::vst3state::privateDataIsSound(reinterpret_cast<const char*>(data), size, privateSize) &&
            privateSize > 0) {
            const std::size_t start = size - framing - static_cast<std::size_t>(privateSize);
            std::vector<std::uint8_t> exact(data + start, data + start + privateSize);
            juce::ValueTree::readFromData(exact.data(), exact.size());
        }
    }
    return 0;
}
