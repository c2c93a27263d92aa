/*
 * Calculates the tray panel's footer rectangles and the window's position when the picker opens or
 * closes. Both position functions first choose a wanted rectangle, then let keptInsideAndClear
 * settle it against the display area and the rectangle to keep out of.
 */
#include "app/tray/panel/PanelGeometry.h"

#include "app/tray/screen/ScreenFit.h"

#include <algorithm>
#include <cmath>

namespace quavermint::tray {
namespace {

constexpr int kLinkGap = 14;
constexpr int kFirstRowHeight = 18;
constexpr int kSecondRowOffset = 22;
constexpr int kSecondRowHeight = 20;
constexpr int kVersionWidth = 54;
constexpr int kQuitWidth = 40;

// The inner max keeps the upper limit from falling below 0, which std::clamp requires.
int clampedHeight(int wanted, int top, int bottom) {
    return std::clamp(wanted, 0, std::max(bottom - top, 0));
}

} // namespace

FooterLayout footerLayout(int width, int height) {
    const int content = std::max(width - 2 * kPanelMargin, 0);
    const int top = std::max(height - kFooterHeight, 0);
    // The support link gets 65 % of the width without the gap. With a content width of 300 that is
    // 186, leaving 100 for the guides link after the 14-pixel gap. A content narrower than the gap
    // gives a negative product, raised to 0.
    const int supportWidth =
        std::clamp(static_cast<int>(std::lround(0.65 * (content - kLinkGap))), 0, content);
    const int guidesWidth = std::max(content - supportWidth - kLinkGap, 0);
    const int firstHeight = clampedHeight(kFirstRowHeight, top, height);
    // In a very low window the second row starts at the bottom edge and gets height 0.
    const int secondTop = std::min(top + kSecondRowOffset, height);
    const int secondHeight = clampedHeight(kSecondRowHeight, secondTop, height);
    const int quitWidth = std::min(kQuitWidth, content);

    FooterLayout layout;
    layout.supportLink = {kPanelMargin, top, supportWidth, firstHeight};
    layout.guidesLink = {kPanelMargin + supportWidth + kLinkGap, top, guidesWidth, firstHeight};
    layout.versionLabel = {kPanelMargin, secondTop, std::min(content, kVersionWidth), secondHeight};
    layout.quitButton = {kPanelMargin + content - quitWidth, secondTop, quitWidth, secondHeight};
    return layout;
}

juce::Point<int> pickerOpenPosition(juce::Rectangle<int> old, std::optional<juce::Rectangle<int>> area,
                                    std::optional<juce::Rectangle<int>> keepOut) {
    // Keeps the right and top edges of the old window, so the difference in width appears on the
    // left.
    const juce::Rectangle<int> wanted{old.getRight() - kPickerWidth, old.getY(), kPickerWidth, kPickerHeight};
    return screen::keptInsideAndClear(wanted, area, keepOut, screen::kTrayIconGap);
}

juce::Point<int> closedPosition(juce::Rectangle<int> old, juce::Point<int> newSize,
                                std::optional<juce::Point<int>> saved, std::optional<juce::Rectangle<int>> area,
                                std::optional<juce::Rectangle<int>> keepOut) {
    // Without a saved corner the bottom-right corner stays put: an old window ending at (1000,
    // 700) and a new size of 300 x 400 give (700, 300). A saved corner is still adjusted below,
    // since the display may have changed.
    const juce::Point<int> wanted =
        saved ? *saved : juce::Point<int>{old.getRight() - newSize.x, old.getBottom() - newSize.y};
    const juce::Rectangle<int> window{wanted.x, wanted.y, newSize.x, newSize.y};
    return screen::keptInsideAndClear(window, area, keepOut, screen::kTrayIconGap);
}

} // namespace quavermint::tray
