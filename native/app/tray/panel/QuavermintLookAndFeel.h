#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The menu-bar application's dark look: installed once as the default look-and-feel at start-up,
// so every window, menu and control that sets no colour of its own takes these. Every ToggleButton
// is drawn as a switch with its text on the left; pressing or hovering changes nothing drawn.
//
// Message boxes are drawn by it too: JUCE's own box lays a 130-pixel icon across the first letters
// of the text; here the icon (a warning triangle, or a disc with "i" or "?") stands in the column
// JUCE keeps free left of the text.
class QuavermintLookAndFeel : public juce::LookAndFeel_V4 {
public:
    static constexpr int kAlertIconColumn = 80; // what JUCE's box leaves left of the text
    static constexpr int kAlertIconSize = 36;
    static constexpr int kAlertTextTop = 30;

    QuavermintLookAndFeel();

    void drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down) override;
    // The width a toggle needs to show `text` whole beside its switch.
    static int toggleWidthToShow(const juce::String& text);
    void drawAlertBox(juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                      juce::TextLayout& textLayout) override;

    // Where a box of `bounds` draws its icon: centred in the icon column at the text's top.
    static juce::Rectangle<float> alertIconArea(juce::Rectangle<int> bounds);
};
