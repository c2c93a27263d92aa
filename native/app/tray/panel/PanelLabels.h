#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

// Small helpers shared by the popup panel's components.
namespace quavermint::tray {

// Sets a label's text, font, colour and justification in one go.
void styleLabel(juce::Label& label, const juce::String& text, const juce::Font& font, juce::uint32 colour,
                juce::Justification justification);

inline juce::String utf8(const std::string& text) {
    return juce::String::fromUTF8(text.c_str());
}

} // namespace quavermint::tray
