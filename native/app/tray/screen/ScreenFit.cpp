/*
 * Clamps a window's rectangle into a screen area, then tries places around the keep-out rectangle,
 * putting each through the same clamp before its overlap is measured.
 */
#include "app/tray/screen/ScreenFit.h"

#include <algorithm>
#include <array>

namespace quavermint::screen {

juce::Point<int> keptInside(juce::Point<int> topLeft, juce::Point<int> size, std::optional<juce::Rectangle<int>> area)
{
    if (!area) {
        return topLeft;
    }
    // The outer max has the last word, so an oversized window keeps its left edge in view: x 10
    // and width 120 in an area from 0 to 100 give -20 from the min, then 0 from the max.
    const int x = std::max(std::min(topLeft.x, area->getRight() - size.x), area->getX());
    const int y = std::max(std::min(topLeft.y, area->getBottom() - size.y), area->getY());
    return {x, y};
}

juce::Point<int> keptInsideAndClear(juce::Rectangle<int> window, std::optional<juce::Rectangle<int>> area,
                                    std::optional<juce::Rectangle<int>> keepOut, int gap)
{
    const juce::Point<int> size{window.getWidth(), window.getHeight()};
    const juce::Point<int> inside = keptInside(window.getPosition(), size, area);
    if (!keepOut) {
        return inside;
    }
    const auto coveredAt = [&](juce::Point<int> topLeft) {
        const auto covered = window.withPosition(topLeft).getIntersection(*keepOut);
        return covered.getWidth() * covered.getHeight();
    };
    const std::array<juce::Point<int>, 5> candidates{{
        inside,
        {inside.x, keepOut->getBottom() + gap},
        {inside.x, keepOut->getY() - gap - size.y},
        {keepOut->getRight() + gap, inside.y},
        {keepOut->getX() - gap - size.x, inside.y},
    }};
    juce::Point<int> best = inside;
    int leastCovered = coveredAt(inside);
    for (const auto& candidate : candidates) {
        // Clamping can push a candidate back over the keep-out rectangle, so the overlap is
        // measured at the clamped place.
        const juce::Point<int> kept = keptInside(candidate, size, area);
        const int covered = coveredAt(kept);
        if (covered == 0) {
            return kept;
        }
        if (covered < leastCovered) {
            leastCovered = covered;
            best = kept;
        }
    }
    return best;
}

} // namespace quavermint::screen
