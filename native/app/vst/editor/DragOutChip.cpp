/*
 * Draws a one-line chip and passes mouse drags on it to `onDrag`. The row holds the label at the
 * left, then the hint, then the take's description at the right, inside 11 px side margins.
 * hintFor() and paint() work out the hint's room with the same formula, so a change to one has to
 * be made in the other.
 */
#include "app/vst/editor/DragOutChip.h"

#include "app/picker/PaintedTexts.h"

using quavermint::picker::paintText;

namespace quavermint {
namespace {

juce::Font chipFont() { return juce::Font(13.5f, juce::Font::plain); }

// Lays the text out in the chip's own font and measures the box around the glyphs; -1 takes them
// through to the last, and true counts spaces.
float glyphWidth(const juce::String& text) {
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(chipFont(), text, 0.0f, 0.0f);
    return glyphs.getBoundingBox(0, -1, true).getWidth();
}

// The 12 px gap is added only when there is a description, so an empty one leaves the whole room
// to the hint.
float reservedWidth(const juce::String& description) {
    return description.isEmpty() ? 0.0f : glyphWidth(description) + 12.0f;
}

} // namespace

DragOutChip::DragOutChip() = default;

DragOutChip::~DragOutChip() = default;

juce::String DragOutChip::hintFor(int width) const {
    const float w = static_cast<float>(width);
    // For a 300 px chip and a description 70 px wide: 278 inside the margins, less 60 for the
    // label, less 82 reserved, leaves 136 for the hint.
    const float room = (w - 22.0f) - labelWidth(w) - reservedWidth(description());
    const juce::String full = "into your DAW or Files";
    return glyphWidth(full) > room ? juce::String("into your DAW") : full;
}

// paint() reads the hover state itself, so entering and leaving only have to trigger a repaint.
void DragOutChip::mouseEnter(const juce::MouseEvent&) {
    repaint();
}

void DragOutChip::mouseExit(const juce::MouseEvent&) {
    repaint();
}

void DragOutChip::mouseDrag(const juce::MouseEvent&) {
    if (onDrag) {
        onDrag(*this);
    }
}

void DragOutChip::paint(juce::Graphics& g) {
    const auto bounds = getLocalBounds().toFloat();
    const float x = bounds.getX();
    const float y = bounds.getY();
    const float w = bounds.getWidth();
    const float h = bounds.getHeight();

    const bool active = isMouseOverOrDragging();
    g.setColour(juce::Colour(active ? kHoverFill : kFill));
    g.fillRoundedRectangle(bounds, 8.0f);

    juce::Path outline;
    // The inset of 0.75 px keeps the line, which reaches half a pixel to either side of the path,
    // from being clipped at the component's edge.
    outline.addRoundedRectangle(x + 0.75f, y + 0.75f, w - 1.5f, h - 1.5f, 8.0f);
    const float dashes[] = {4.0f, 3.0f};
    juce::Path dashed;
    juce::PathStrokeType(1.0f).createDashedStroke(dashed, outline, dashes, 2);
    g.setColour(juce::Colour(kBlue));
    g.strokePath(dashed, juce::PathStrokeType(1.0f));

    const float labelW = labelWidth(w);
    g.setFont(chipFont());
    paintText(g, *this, juce::String::fromUTF8("\xe2\xa0\xbf  Drag"), juce::Rectangle<float>(x + 11.0f, y, labelW, h),
              juce::Justification::centredLeft, true);

    const juce::String text = description();
    const float room = (w - 22.0f) - labelW - reservedWidth(text);
    g.setColour(juce::Colour(0xffe0e0e0));
    paintText(g, *this, hintFor(getWidth()), juce::Rectangle<float>(x + 11.0f + labelW, y, juce::jmax(room, 0.0f), h),
              juce::Justification::centredLeft, true);

    if (text.isNotEmpty()) {
        g.setColour(juce::Colour(0xff9a9a9e));
        paintText(g, *this, text, juce::Rectangle<float>(x + 11.0f, y, w - 22.0f, h), juce::Justification::centredRight,
                  true);
    }
}

} // namespace quavermint
