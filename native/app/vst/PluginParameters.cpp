#include "app/vst/PluginParameters.h"

namespace pluginparams {

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout() {
    constexpr int kVersion = 1;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add(std::make_unique<juce::AudioParameterFloat>(
        juce::ParameterID{kGain, kVersion}, "Gain", juce::NormalisableRange<float>(-24.0f, 12.0f, 0.1f, 1.0f), 0.0f,
        juce::AudioParameterFloatAttributes().withLabel("dB")));
    layout.add(std::make_unique<juce::AudioParameterBool>(juce::ParameterID{kMono, kVersion}, "Mono Sumdown", false));
    layout.add(std::make_unique<juce::AudioParameterBool>(juce::ParameterID{kDcFilter, kVersion}, "DC Filter", true));
    return layout;
}

} // namespace pluginparams
