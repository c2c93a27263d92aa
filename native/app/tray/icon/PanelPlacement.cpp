/*
 * Computes the panel's top-left corner as plain arithmetic on rectangles, leaving the fitting
 * around the icon to screen::keptInsideAndClear().
 */
#include "app/tray/icon/PanelPlacement.h"

#include "app/tray/screen/ScreenFit.h"

#include <algorithm>

namespace quavermint::panelplacement {

juce::Point<int> belowPointer(juce::Point<int> pointer, int panelWidth, int panelHeight,
                              std::optional<juce::Rectangle<int>> workArea, std::optional<juce::Rectangle<int>> icon)
{
    // The lower of icon edge and pointer counts: an icon ending at 24 with the pointer at 20 puts
    // the top at 28.
    const int top = (icon ? std::max(icon->getBottom(), pointer.y) : pointer.y) + screen::kTrayIconGap;
    const juce::Rectangle<int> wanted(pointer.x - panelWidth / 2, top, panelWidth, panelHeight);
    return screen::keptInsideAndClear(wanted, workArea, icon, screen::kTrayIconGap);
}

juce::Point<int> topRightOf(juce::Rectangle<int> workArea, int panelWidth, int panelHeight)
{
    // In an area from 0 to 1920, a 400-wide panel lands at 1512; in one only 300 wide, -108 is
    // raised to the left edge, 0.
    return {std::max(workArea.getRight() - panelWidth - 8, workArea.getX()),
            std::min(workArea.getBottom() - panelHeight, workArea.getY() + 8)};
}

} // namespace quavermint::panelplacement
