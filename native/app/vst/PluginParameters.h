#pragma once

// The plug-in's host-visible parameters and the ids its state and editor use for them.
#include <juce_audio_processors/juce_audio_processors.h>

namespace pluginparams {

inline constexpr const char* kGain = "gain";         // dB, -24 to 12, default 0
inline constexpr const char* kMono = "mono";         // sum both channels to mono
inline constexpr const char* kDcFilter = "dcfilter"; // 20 Hz high-pass, on by default

// The tree's type, and the tag of the saved state's XML.
inline constexpr const char* kTreeType = "PARAMETERS";

// All at parameter version 1.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

// A boolean parameter's raw value counts as on from 0.5 up.
inline bool isOn(float rawValue) noexcept {
    return rawValue >= 0.5f;
}

// "gain" at and below this mutes.
inline constexpr float kGainFloorDb = -100.0f;

// The factor "gain" (in dB) scales the audio by: 0 at and below the floor, and 1 for 0 dB and for a
// value that is not a finite number (a host may set one), so that no sample becomes NaN. Real time.
float gainFactor(float gainDb) noexcept;

} // namespace pluginparams
