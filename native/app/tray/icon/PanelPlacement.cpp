#include "app/tray/icon/PanelPlacement.h"

#include <algorithm>

namespace quavermint::panelplacement {

namespace {

int keptBetween(int value, int low, int high)
{
    return std::max(low, std::min(value, high));
}

} // namespace

juce::Point<int> belowPointer(juce::Point<int> pointer, int panelWidth, int panelHeight,
                              std::optional<juce::Rectangle<int>> userArea)
{
    juce::Point<int> topLeft(pointer.x - panelWidth / 2, pointer.y + 4);
    if (userArea) {
        topLeft.x = keptBetween(topLeft.x, userArea->getX(), userArea->getRight() - panelWidth);
        topLeft.y = keptBetween(topLeft.y, userArea->getY(), userArea->getBottom() - panelHeight);
    }
    return topLeft;
}

juce::Point<int> topRightOf(juce::Rectangle<int> userArea, int panelWidth, int panelHeight)
{
    return {std::max(userArea.getRight() - panelWidth - 8, userArea.getX()),
            std::min(userArea.getBottom() - panelHeight, userArea.getY() + 8)};
}

} // namespace quavermint::panelplacement
