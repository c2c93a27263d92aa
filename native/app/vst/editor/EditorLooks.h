#pragma once

// The plug-in editor's own looks. Each keeps every drawing method of LookAndFeel_V4 but one or two.
// The editor owns one of each and attaches them; drawing runs on the message thread.

#include <juce_gui_basics/juce_gui_basics.h>

namespace quavermint {

// The two mode tabs. A tab with a "sub" property draws an optional icon ("icon", coloured with the
// integer property "iconColour" while selected), a bold title above the middle line and the
// subtitle below it; without one it is a plain centred text tab.
class SegmentLnf final : public juce::LookAndFeel_V4 {
public:
    static constexpr juce::uint32 kSelectedFill = 0xff333333;
    static constexpr juce::uint32 kHoverFill = 0x22ffffff;
    static constexpr juce::uint32 kDisabled = 0xff4a4a4a;
    static constexpr juce::uint32 kSelectedText = 0xffe0e0e0;
    static constexpr juce::uint32 kText = 0xff8a8a8a;
    static constexpr juce::uint32 kSelectedSubtitle = 0xff9a9a9e;
    static constexpr juce::uint32 kDimmed = 0xff6a6a6a; // the icon and subtitle of an unselected tab

    ~SegmentLnf() override;

    void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                              bool highlighted, bool down) override;
    void drawButtonText(juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down) override;
};

// The settings rows' switches: the text on the left (with an optional grey "hint" line below it)
// and a small switch at the right edge.
class RowSwitchLnf final : public juce::LookAndFeel_V4 {
public:
    static constexpr juce::uint32 kTrackOn = 0xff2f80ed;
    static constexpr juce::uint32 kTrackHover = 0xff4a4a4a;
    static constexpr juce::uint32 kTrackOff = 0xff3a3a3a;
    static constexpr juce::uint32 kHint = 0xffa3a3a8;

    ~RowSwitchLnf() override;

    void drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down) override;
};

// How many lines a settings switch's hint takes in a text column `textWidth` wide: 1 when it fits
// whole, else 2 (0 without a hint).
int rowSwitchHintLines(const juce::String& hint, int textWidth);
// The height a settings switch row needs at `width`: 52, taller when its hint takes two lines.
int rowSwitchHeight(const juce::ToggleButton& button, int width);

// The editor's tooltips: the colours set on it, a 1 px outline and up to ten lines of text.
class TooltipLookAndFeel final : public juce::LookAndFeel_V4 {
public:
    ~TooltipLookAndFeel() override;

    void drawTooltip(juce::Graphics& g, const juce::String& text, int width, int height) override;
};

// The take and folder menus: dark, with a blue highlight and a 14.5 px font.
class MenuLnf final : public juce::LookAndFeel_V4 {
public:
    MenuLnf();
    ~MenuLnf() override;

    juce::Font getPopupMenuFont() override;
};

} // namespace quavermint
