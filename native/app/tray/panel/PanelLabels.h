#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <initializer_list>
#include <string>

// Small helpers shared by the popup panel's components.
namespace quavermint::tray {

// Sets a label's text, font, colour and justification in one go.
void styleLabel(juce::Label& label, const juce::String& text, const juce::Font& font, juce::uint32 colour,
                juce::Justification justification);

// How many lines `label` needs to show its whole text at `width` in its own font, as its look draws
// it (fitted into the lines its height allows, squeezed no further than its minimum scale), from 1
// up to `maximumLines`; `maximumLines` when even that many cut it.
int linesToShowWhole(const juce::Label& label, int width, int maximumLines);

// The height that gives `label` room for `lines` lines of its font inside its border.
int heightForLines(const juce::Label& label, int lines);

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
