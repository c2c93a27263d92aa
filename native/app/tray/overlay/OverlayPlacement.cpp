/*
 * Computes the recorder's top-left corner by integer arithmetic alone; nothing is remembered
 * between calls.
 */
#include "app/tray/overlay/OverlayPlacement.h"

#include <algorithm>

namespace quavermint::overlayplacement {
namespace {

constexpr int kBottomGap = 80;

int keptInside(int value, int start, int length, int size)
{
    // The near edge is applied last and wins when the overlay is larger than the area. With x =
    // 1900, a 1920-wide area at 0 and width 360, the result is 1560.
    return std::max(start, std::min(value, start + length - size));
}

} // namespace

juce::Point<int> restored(juce::Point<int> stored, std::optional<juce::Rectangle<int>> userArea, int width, int height)
{
    if (!userArea) {
        return stored;
    }
    return {keptInside(stored.x, userArea->getX(), userArea->getWidth(), width),
            keptInside(stored.y, userArea->getY(), userArea->getHeight(), height)};
}

juce::Point<int> standard(juce::Rectangle<int> primaryArea, int width)
{
    return {primaryArea.getX() + primaryArea.getWidth() / 2 - width / 2,
            primaryArea.getY() + primaryArea.getHeight() - kBottomGap};
}

} // namespace quavermint::overlayplacement
