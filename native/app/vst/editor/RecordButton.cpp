/*
 * Paints the Record panel's pill and picks its caption. Both come from two predicates that are
 * asked again at each paint, so a change in the recorder shows only once the button is repainted.
 */
#include "app/vst/editor/RecordButton.h"

#include "app/picker/PaintedTexts.h"

using quavermint::picker::paintText;

namespace quavermint {

RecordButton::RecordButton() : juce::Button("record") {}

RecordButton::~RecordButton() = default;

juce::String RecordButton::label() const {
    if (ask(isRecording)) {
        return "Stop";
    }
    return ask(hasTakes) ? "New take" : "Record";
}

void RecordButton::paintButton(juce::Graphics& g, bool highlighted, bool down) {
    const bool recording = ask(isRecording);
    // One pixel stays free around the pill, and a radius of half the height turns its ends into
    // half circles.
    const auto b = getLocalBounds().toFloat().reduced(1.0f);
    const float r = b.getHeight() / 2.0f;

    g.setColour(juce::Colour(down ? 0xff333336 : highlighted ? 0xff2f2f32 : 0xff2a2a2a));
    g.fillRoundedRectangle(b, r);
    g.setColour(juce::Colour(recording ? kRed : highlighted ? 0xff5a5a5a : 0xff3a3a3a));
    g.drawRoundedRectangle(b.reduced(0.75f), r, 1.5f);

    // The symbol sits in a square of side d at the left end, inset by 29% of the height: a pill 34
    // high gets a symbol about 14.3 across. The jmax calls keep its size from going negative in a
    // narrow button.
    const float d = juce::jmin(b.getWidth(), b.getHeight());
    const float p = 0.29f * b.getHeight();
    const juce::Rectangle<float> glyph(b.getX() + p, b.getY() + p, juce::jmax(d - 2.0f * p, 0.0f),
                                       juce::jmax(b.getHeight() - 2.0f * p, 0.0f));
    g.setColour(juce::Colour(kRed));
    if (recording) {
        g.fillRoundedRectangle(glyph.reduced(1.5f), 2.0f);
    } else {
        g.fillEllipse(glyph);
    }

    g.setColour(juce::Colour(0xffe8e8e8));
    g.setFont(juce::Font(14.5f, juce::Font::bold));
    const juce::Rectangle<float> text(b.getX() + d, b.getY(), juce::jmax(b.getWidth() - d - 0.6f * r, 0.0f),
                                      b.getHeight());
    paintText(g, *this, label(), text, juce::Justification::centredLeft, false);
}

} // namespace quavermint
