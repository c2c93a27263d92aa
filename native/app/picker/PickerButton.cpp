/*
 * Paints the whole button from its enabled flag, face colour and label, ignoring the hover and
 * press arguments; the label goes through paintText so that a layout check can measure it.
 */
#include "app/picker/PickerButton.h"

#include "app/picker/PaintedTexts.h"

namespace quavermint::picker {

PickerButton::PickerButton(const juce::String& text, juce::Colour faceColour) : juce::TextButton(text), face(faceColour) {
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
}

void PickerButton::paintButton(juce::Graphics& g, bool, bool) {
    const auto bounds = getLocalBounds().toFloat();
    g.setColour(face.withMultipliedAlpha(isEnabled() ? 1.0f : 0.5f));
    // The radius is capped at half the height: a button 12 px high gets 6, not 8.
    g.fillRoundedRectangle(bounds, std::min(8.0f, bounds.getHeight() / 2.0f));
    g.setColour(juce::Colours::white);
    g.setFont(juce::Font(14.0f, juce::Font::bold));
    paintText(g, *this, getButtonText(), getLocalBounds().reduced(4, 0), juce::Justification::centred, true);
}

} // namespace quavermint::picker
