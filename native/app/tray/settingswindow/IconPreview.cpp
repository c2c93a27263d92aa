/*
 * Paints a dark tile with a sample of the tray icon as it looks while recording. Style 1 gives a
 * grey icon with a coloured dot on its corner; any other value colours the whole icon. Both style
 * and colour are set from outside, and the setter has to call repaint.
 */
#include "app/tray/settingswindow/SettingsSection.h"

namespace quavermint {

void SettingsSection::IconPreview::paint(juce::Graphics& g) {
    const auto bounds = getLocalBounds().toFloat();
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xff2c2c2e), 0.0f, bounds.getY(), juce::Colour(0xff242426),
                                           0.0f, bounds.getBottom(), false));
    g.fillRoundedRectangle(bounds, 7.0f);
    g.setColour(juce::Colours::black.withAlpha(0.9f));
    // Inset by half the line width, so the 1-pixel outline lies fully inside the component.
    g.drawRoundedRectangle(bounds.reduced(0.5f), 7.0f, 1.0f);

    const auto centre = bounds.getCentre();
    const juce::Rectangle<float> box(centre.x - 9.0f, centre.y - 9.0f, 18.0f, 18.0f);
    const juce::Colour indicator(colour);
    if (style != 1) {
        g.setColour(indicator);
        g.drawRoundedRectangle(box, 5.0f, 2.0f);
        g.fillEllipse(juce::Rectangle<float>(6.4f, 6.4f).withCentre(box.getCentre()));
        return;
    }
    g.setColour(juce::Colour(0xffcfcfcf));
    g.drawRoundedRectangle(box, 5.0f, 2.0f);
    g.fillEllipse(juce::Rectangle<float>(4.8f, 4.8f).withCentre(box.getCentre()));
    const auto corner = box.getTopRight();
    g.setColour(juce::Colour(0xff242426));
    // A disc in the tile's lower colour goes down before the dot. At 8.2 against 7.0 across, it
    // leaves a 0.6 ring that separates the dot from the icon's frame.
    g.fillEllipse(juce::Rectangle<float>(8.2f, 8.2f).withCentre(corner));
    g.setColour(indicator);
    g.fillEllipse(juce::Rectangle<float>(7.0f, 7.0f).withCentre(corner));
}

} // namespace quavermint
