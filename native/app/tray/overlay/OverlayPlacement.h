#pragma once

// Where the floating recorder goes when it is shown: at its stored top-left corner kept inside the
// display it was left on, or, with nothing stored, centred near the bottom of the primary display.
// Plain rectangles in logical screen pixels.

#include <juce_graphics/juce_graphics.h>

#include <optional>

namespace quavermint::overlayplacement {

// `stored` kept inside `userArea` (the area of the display holding it): each coordinate at least the
// area's edge and at most its far edge minus the overlay's size, never below the edge. Without an
// area the point stays as it is.
juce::Point<int> restored(juce::Point<int> stored, std::optional<juce::Rectangle<int>> userArea, int width,
                          int height);

// Centred horizontally on `primaryArea`, its top 80 pixels above the area's bottom.
juce::Point<int> standard(juce::Rectangle<int> primaryArea, int width);

} // namespace quavermint::overlayplacement
