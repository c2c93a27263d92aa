#pragma once

#include <juce_core/juce_core.h>

namespace quavermint::tray {

// Colours (ARGB) several of the tray panel's sections share.
inline constexpr juce::uint32 kRed = 0xfff44336;
inline constexpr juce::uint32 kDim = 0xff888888;

} // namespace quavermint::tray
