#pragma once

#include <juce_graphics/juce_graphics.h>

#include <optional>

// Where the popup panel's footer pieces go and where the panel moves when it changes size: plain
// arithmetic on rectangles, so every case is tested without a screen.
namespace quavermint::tray {

inline constexpr int kPanelMargin = 12;
inline constexpr int kFooterHeight = 52;
inline constexpr int kPickerWidth = 600;
inline constexpr int kPickerHeight = 640;

struct FooterLayout {
    juce::Rectangle<int> supportLink;
    juce::Rectangle<int> guidesLink;
    juce::Rectangle<int> versionLabel;
    juce::Rectangle<int> quitButton;
};

// The bottom 52 pixels of a panel of this size: the support and guides links on the first row (the
// support link takes 0.65 of the width left after a 14-pixel gap), the version and "Quit" 22 below.
FooterLayout footerLayout(int width, int height);

// The picker's larger window: the old right edge and top kept, clamped into `area` (the work area
// of the display that holds the old window's centre) and clear of `keepOut` (the tray icon the
// panel dropped from).
juce::Point<int> pickerOpenPosition(juce::Rectangle<int> old, std::optional<juce::Rectangle<int>> area,
                                    std::optional<juce::Rectangle<int>> keepOut = std::nullopt);

// After a closed layout: back to the position saved when the picker opened, else the old
// bottom-right corner kept; clamped into `area` (the work area of the display that holds the old
// bottom-right corner, or the primary one) and clear of `keepOut`.
juce::Point<int> closedPosition(juce::Rectangle<int> old, juce::Point<int> newSize,
                                std::optional<juce::Point<int>> saved, std::optional<juce::Rectangle<int>> area,
                                std::optional<juce::Rectangle<int>> keepOut = std::nullopt);

} // namespace quavermint::tray
