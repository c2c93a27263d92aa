#pragma once

// Drawing shared by the picker's pieces and the source summary row: colours, fonts, the line
// glyphs and the level fader. The default fonts of a Linux desktop lack some symbols (the info
// mark, check marks, arrows), so every symbol is drawn as a path.

#include "app/picker/InputDevice.h"
#include "app/picker/RowGeometry.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <string>

namespace quavermint::picker {

inline juce::Colour argb(std::uint32_t value) {
    return juce::Colour(value);
}

juce::Font pickerFont(float size, bool bold = false);
juce::String utf8(const std::string& text);
juce::Rectangle<int> toRect(const Box& box);

// A speaker with two sound arcs, or a microphone (capsule, cradle arc and stem), centred in `area`.
void drawSpeakerGlyph(juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour, float stroke);
void drawMicrophoneGlyph(juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour, float stroke);
// The line glyph of a device kind, in a 22-px square.
void drawDeviceGlyph(juce::Graphics& g, const InputDevice& device, juce::Colour colour, juce::Rectangle<float> square);
// A check mark inside a tick box.
void drawCheckMark(juce::Graphics& g, juce::Rectangle<float> box, juce::Colour colour, float stroke);
// An open polyline a-b-c with rounded ends (chevrons).
void drawPolyline(juce::Graphics& g, juce::Point<float> a, juce::Point<float> b, juce::Point<float> c,
                  juce::Colour colour, float stroke);
// A circled "i".
void drawInfoMark(juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour);

// A level fader: track, filled part up to the gain, unity mark, knob (and its ring while held).
void drawFader(juce::Graphics& g, const FaderSpan& fader, float centreY, float gain, bool dragging);

} // namespace quavermint::picker
