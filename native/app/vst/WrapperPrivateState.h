#pragma once

// The part of a saved state that JUCE's VST3 wrapper keeps for itself. The wrapper appends it to the
// plug-in's own state:
//
//     [plug-in state][8 zero bytes][private data][its size: 8 bytes, little-endian]["JUCEPrivateData"]
//
// and, on a state handed back by the host, takes the size field on trust and reads the private data
// (a ValueTree with the host's bypass switch) with ValueTree::readFromData. A host hands back
// whatever a project file holds, so the wrapper (patched by cmake/JucePlugin.cmake) asks this check
// first and ignores a state that fails it, as the processor ignores any state it cannot read.
//
// Plain functions; any thread; no allocation.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quavermint::vst3state {

inline constexpr std::string_view kPrivateDataMarker = "JUCEPrivateData";
// The wrapper writes a tree with one property, a few dozen bytes.
inline constexpr std::uint64_t kMaxPrivateDataBytes = 4096;

// Whether a state of `stateSize` bytes that ends in the marker may be read as the wrapper reads it:
// `privateSize` (its size field) frames private data that lies inside the state after the 8 zero
// bytes, and that data is a small ValueTree of plain values (strings, numbers, booleans, no arrays,
// no children) that ValueTree::readFromData reads within its bytes.
bool privateDataIsSound(const char* state, std::size_t stateSize, std::uint64_t privateSize) noexcept;

// The private data's tree alone (`data` of `size` bytes): see above.
bool isPlainPrivateTree(const unsigned char* data, std::size_t size) noexcept;

} // namespace quavermint::vst3state
