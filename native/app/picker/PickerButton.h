#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quavermint::picker {

// A text button with a flat face of one colour in every state, white text and no outline (the
// picker's Done and permission buttons), whatever look-and-feel the owner installed.
class PickerButton final : public juce::TextButton {
public:
    PickerButton(const juce::String& text, juce::Colour face);
    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

private:
    juce::Colour face;
};

} // namespace quavermint::picker
