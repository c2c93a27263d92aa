#pragma once

// The two capture-mode icons, drawn by the mode tabs and the mode chooser's cards. Message thread.

#include <juce_gui_basics/juce_gui_basics.h>

namespace quavermint {

// "record": a ring with a dot in it. Any other name: the live icon, a dot with two waves on
// either side. Centred in `area`, sized by its shorter side; strokes `thickness` wide.
void drawModeIcon(juce::Graphics& g, const juce::String& name, juce::Rectangle<float> area, juce::Colour colour,
                  float thickness);

} // namespace quavermint
