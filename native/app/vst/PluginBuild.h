#pragma once

// The two deliverables built from the plug-in's one source. They differ in their buses, their
// registration with the host and in what the live reader leaves in the host's buffer when it has
// nothing to play: silence from the instrument, the track's own input from the effect.
#include <string_view>

enum class PluginBuild {
    instrument, // "Quavermint Capture": stereo out, a MIDI input it ignores
    effect,     // "Quavermint Capture FX": stereo in and out
};

// The version both builds report to the host and to the service.
inline constexpr std::string_view kPluginVersion = "1.3.0";
inline constexpr int kPluginVersionMajor = 1;
inline constexpr int kPluginVersionMinor = 3;
inline constexpr int kPluginVersionPatch = 0;
