#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <initializer_list>
#include <string>

// Small helpers shared by the popup panel's components.
namespace quavermint::tray {

// Sets a label's text, font, colour and justification in one go.
void styleLabel(juce::Label& label, const juce::String& text, const juce::Font& font, juce::uint32 colour,
                juce::Justification justification);

// Shows or hides each of `components`.
inline void setVisibleAll(std::initializer_list<juce::Component*> components, bool visible) {
    for (auto* component : components) {
        component->setVisible(visible);
    }
}

inline juce::String utf8(const std::string& text) {
    return juce::String::fromUTF8(text.c_str());
}

} // namespace quavermint::tray
