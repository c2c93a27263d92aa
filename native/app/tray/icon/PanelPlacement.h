#pragma once

// Where the popup panel goes when the menu-bar icon shows it: under the icon after a click, or at
// the top right of the primary display. Plain rectangles in logical screen pixels; the areas are
// the desktop's work areas (screen/WorkArea.h), which leave out its bars.

#include <juce_graphics/juce_graphics.h>

#include <optional>

namespace quavermint::panelplacement {

// Centred under the pointer, 4 pixels below it (x = pointer x − width / 2, y = pointer y + 4), or
// 4 pixels below the icon when its place on the screen is known. Kept inside the work area of the
// display under the pointer (its left and top edges win when the panel is larger than the area),
// and never over the icon: a panel that would cover it goes above it instead (a bar at the bottom
// that leaves no work area out), or beside it.
juce::Point<int> belowPointer(juce::Point<int> pointer, int panelWidth, int panelHeight,
                              std::optional<juce::Rectangle<int>> workArea,
                              std::optional<juce::Rectangle<int>> icon = std::nullopt);

// 8 pixels in from the work area's top-right corner, never left of its left edge nor below its
// bottom edge.
juce::Point<int> topRightOf(juce::Rectangle<int> workArea, int panelWidth, int panelHeight);

} // namespace quavermint::panelplacement
