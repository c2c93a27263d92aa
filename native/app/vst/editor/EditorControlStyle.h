/*
 * Each helper runs a fixed set of setters on a control that the caller owns and keeps; nothing is
 * stored here. Colours are passed as 0xAARRGGBB values, so the top byte has to be ff for an opaque
 * one.
 */
#pragma once

// Small helpers that give the editor's stock JUCE controls their text, font and colours in one
// call each. Message thread.

#include <juce_gui_basics/juce_gui_basics.h>

namespace quavermint::editorstyle {

inline juce::Font font(float height, bool bold = false) {
    return juce::Font(height, bold ? juce::Font::bold : juce::Font::plain);
}

inline void styleLabel(juce::Label& label, const juce::String& text, float height, bool bold, juce::uint32 colour,
                       juce::Justification justification = juce::Justification::centredLeft) {
    // Setting the text without a notification keeps the label's listeners from taking it for an
    // edit by the user.
    label.setText(text, juce::dontSendNotification);
    label.setFont(font(height, bold));
    label.setColour(juce::Label::textColourId, juce::Colour(colour));
    label.setJustificationType(justification);
}

// A link that runs `onClick` instead of opening an address itself.
inline void styleLink(juce::HyperlinkButton& link, const juce::String& text, float height, juce::uint32 colour,
                      juce::Justification justification = juce::Justification::centredLeft) {
    link.setButtonText(text);
    // The false keeps the given font height; otherwise the link would scale its font to the
    // component's height.
    link.setFont(font(height), false, justification);
    link.setColour(juce::HyperlinkButton::textColourId, juce::Colour(colour));
}

inline void styleToggle(juce::ToggleButton& toggle, const juce::String& hint, const juce::String& tooltip,
                        juce::uint32 colour = 0xffe0e0e0) {
    // The hint travels as a component property, which RowSwitchLnf draws and rowSwitchHeight()
    // measures. An empty hint leaves the property untouched.
    if (hint.isNotEmpty()) {
        toggle.getProperties().set("hint", hint);
    }
    toggle.setTooltip(tooltip);
    toggle.setColour(juce::ToggleButton::textColourId, juce::Colour(colour));
}

inline void styleBlueButton(juce::TextButton& button) {
    button.setColour(juce::TextButton::buttonColourId, juce::Colour(0xff0a84ff));
    // Both text colours are set so that the label stays white whichever toggle state the button is
    // in.
    button.setColour(juce::TextButton::textColourOffId, juce::Colours::white);
    button.setColour(juce::TextButton::textColourOnId, juce::Colours::white);
}

} // namespace quavermint::editorstyle
