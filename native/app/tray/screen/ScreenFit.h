#pragma once

// A window's place kept inside an area of the screen and clear of a rectangle it must not cover
// (the tray icon it dropped from). Plain rectangles in logical screen pixels, so every case is
// tested without a display.

#include <juce_graphics/juce_graphics.h>

#include <optional>

namespace quavermint::screen {

// The gap between a window that drops from the tray icon and the icon (or the pointer on it).
inline constexpr int kTrayIconGap = 4;

// `topLeft` moved so that a window of `size` lies inside `area`; a window larger than the area keeps
// to the area's left and top edges. Unchanged without an area.
juce::Point<int> keptInside(juce::Point<int> topLeft, juce::Point<int> size, std::optional<juce::Rectangle<int>> area);

// `window` kept inside `area` and, when it would cover `keepOut`, moved off it: `gap` pixels below
// it, else above it, else beside it (right, then left), the first of these that fits inside the
// area; when none fits, the place that covers least of `keepOut`. Without `keepOut`, keptInside.
juce::Point<int> keptInsideAndClear(juce::Rectangle<int> window, std::optional<juce::Rectangle<int>> area,
                                    std::optional<juce::Rectangle<int>> keepOut, int gap);

} // namespace quavermint::screen
