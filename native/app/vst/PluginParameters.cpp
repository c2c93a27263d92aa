/*
 * Builds the host-visible parameter layout and turns the raw gain value in dB into the linear
 * factor for the audio.
 */
#include "app/vst/PluginParameters.h"

#include <cmath>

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

// Each 20 dB is a factor of ten: -20 dB gives 0.1, 12 dB about 3.98. The parameter's range ends at
// -24 dB, so muting needs a value from outside it.
float gainFactor(float gainDb) noexcept {
    if (!std::isfinite(gainDb) || gainDb == 0.0f) {
        return 1.0f;
    }
    return gainDb <= kGainFloorDb ? 0.0f : std::pow(10.0f, gainDb * 0.05f);
}

} // namespace pluginparams
