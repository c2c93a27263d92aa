#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The menu-bar application's dark look: installed once as the default look-and-feel at start-up,
// so every window, menu and control that sets no colour of its own takes these. Every ToggleButton
// is drawn as a switch with its text on the left; pressing or hovering changes nothing drawn.
class QuavermintLookAndFeel : public juce::LookAndFeel_V4 {
public:
    QuavermintLookAndFeel();

    void drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down) override;
};
