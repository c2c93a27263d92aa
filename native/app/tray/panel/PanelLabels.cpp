#include "app/tray/panel/PanelLabels.h"

namespace quavermint::tray {

void styleLabel(juce::Label& label, const juce::String& text, const juce::Font& font, juce::uint32 colour,
                juce::Justification justification) {
    label.setText(text, juce::dontSendNotification);
    label.setFont(font);
    label.setColour(juce::Label::textColourId, juce::Colour(colour));
    label.setJustificationType(justification);
}

} // namespace quavermint::tray
