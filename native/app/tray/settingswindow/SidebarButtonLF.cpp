/*
 * Paints the settings sidebar's buttons as a rounded pill with left-aligned text over it. Both
 * methods read the button's toggle state, so the selected row gets a blue pill and white text
 * together.
 */
#include "app/tray/settingswindow/SettingsSection.h"

#include "app/picker/PaintedTexts.h"

using quavermint::picker::paintText;

namespace quavermint {

void SettingsSection::SidebarButtonLF::drawButtonBackground(juce::Graphics& g, juce::Button& button,
                                                            const juce::Colour&, bool highlighted, bool) {
    const auto area = button.getLocalBounds().toFloat();
    const juce::Rectangle<float> pill(area.getX(), area.getY() + 1.0f, area.getWidth(), area.getHeight() - 2.0f);
    // Selection wins over hover, so a selected row does not change under the mouse. A row that is
    // neither gets no background.
    if (button.getToggleState()) {
        g.setColour(juce::Colour(0xff0a84ff));
    } else if (highlighted) {
        g.setColour(juce::Colour(0xff0a84ff).withAlpha(0.1f));
    } else {
        return;
    }
    g.fillRoundedRectangle(pill, 6.0f);
}

void SettingsSection::SidebarButtonLF::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool) {
    g.setColour(button.getToggleState() ? juce::Colours::white : juce::Colour(0xff888888));
    g.setFont(juce::Font(14.0f));
    // 11 px stay free on each side: a 180 px button leaves 158 px for text, and one narrower than
    // 22 px leaves 0.
    paintText(g, button, button.getButtonText(), 11, 0, std::max(0, button.getWidth() - 22), button.getHeight(),
              juce::Justification::centredLeft, false);
}

} // namespace quavermint
