#pragma once

// Where the popup panel goes when the menu-bar icon shows it: under the pointer after a click, or
// at the top right of the primary display. Plain rectangles in logical screen pixels.

#include <juce_graphics/juce_graphics.h>

#include <optional>

namespace quavermint::panelplacement {

// Centred under the pointer, 4 pixels below it: x = pointer x − width / 2, y = pointer y + 4. With
// the user area of the display under the pointer, kept inside it (its left and top edges win when
// the panel is larger than the area).
juce::Point<int> belowPointer(juce::Point<int> pointer, int panelWidth, int panelHeight,
                              std::optional<juce::Rectangle<int>> userArea);

// 8 pixels in from the user area's top-right corner, never left of its left edge nor below its
// bottom edge.
juce::Point<int> topRightOf(juce::Rectangle<int> userArea, int panelWidth, int panelHeight);

} // namespace quavermint::panelplacement
