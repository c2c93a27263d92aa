#pragma once

// What the processor takes from a saved state that a host hands back. Hosts hand back whatever a
// project file holds: a state of another plug-in, a damaged one, one written by hand. Only a state
// in JUCE's binary XML wrapper, of reasonable size, whose XML is plain and shallow reaches JUCE's
// parser (which recurses once per level of nesting), and parameter values that are not finite
// numbers never reach the parameters.
//
// Called on the host's thread that saves and restores states (never the audio thread).
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstddef>
#include <memory>

namespace savedstate {

// Our own states are a few hundred bytes and two levels deep.
inline constexpr int kMaxBytes = 1 << 20;
inline constexpr std::size_t kMaxDepth = 32;

// The state's XML, or null when it is none of ours to read: larger than kMaxBytes, not in JUCE's
// binary XML wrapper (AudioProcessor::copyXmlToBinary), not plain XML, or nested deeper than
// kMaxDepth.
std::unique_ptr<juce::XmlElement> readXml(const void* data, int sizeInBytes);

// In a parameter tree read from a state: every parameter value that is not a finite number (nan,
// inf, or too large for a float) becomes that parameter's default.
void replaceNonFiniteValues(juce::ValueTree& tree, juce::AudioProcessorValueTreeState& parameters);

} // namespace savedstate
