/*
 * Draws one clickable colour of the palette and reports a mouse release through onClick. It does
 * not select itself: the owner sets the selected flag and repaints it.
 */
#include "app/tray/settingswindow/SettingsSection.h"

namespace quavermint {

SettingsSection::ColourSwatch::ColourSwatch(juce::uint32 swatchColour) : colour(swatchColour) {
    // Widening to 64 bits keeps the value positive, so 0xff0a84ff is named "ff0a84ff".
    setName(juce::String::toHexString(static_cast<juce::int64>(swatchColour)));
}

void SettingsSection::ColourSwatch::mouseEnter(const juce::MouseEvent&) {
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
}

void SettingsSection::ColourSwatch::mouseUp(const juce::MouseEvent&) {
    if (onClick) {
        onClick();
    }
}

void SettingsSection::ColourSwatch::paint(juce::Graphics& g) {
    const auto bounds = getLocalBounds().toFloat();
    g.setColour(juce::Colour(colour));
    // The fill is inset by 3 and the ring covers the outer 2, which leaves a gap of 1 between
    // them.
    g.fillRoundedRectangle(bounds.reduced(3.0f), 5.0f);
    if (selected) {
        g.setColour(juce::Colour(0xffe0e0e0));
        g.drawRoundedRectangle(bounds.reduced(1.0f), 6.0f, 2.0f);
    }
}

} // namespace quavermint
