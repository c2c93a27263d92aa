#pragma once

// Where the pointer and a window are on the screen, asked of the X server. Inside an XEmbed tray
// JUCE can keep an old screen position for the reparented icon window, and with it for its mouse
// events. Message thread only.

#include <juce_graphics/juce_graphics.h>

#include <optional>

namespace quavermint {

// In JUCE's logical coordinates; absent without an X connection.
std::optional<juce::Point<int>> pointerPositionOnScreen();

// Where the X window `window` shows on the screen, in JUCE's logical coordinates; absent without an
// X connection or when the window is not mapped.
std::optional<juce::Rectangle<int>> windowBoundsOnScreen(unsigned long window);

} // namespace quavermint
