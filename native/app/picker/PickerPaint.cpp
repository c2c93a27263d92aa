/*
 * Builds the picker's symbols and fader from strokes and fills placed around a centre point. Most
 * glyphs have fixed pixel sizes and only take their centre from the given area, while the check
 * mark and the info mark scale with it. The local helpers draw in whatever colour the graphics
 * context holds, so the public functions set it before calling them. Line shapes mostly share one
 * stroke style with curved joints and rounded ends.
 */
#include "app/picker/PickerPaint.h"

#include "app/picker/DeviceDescription.h"
#include "app/picker/FaderLaw.h"
#include "app/picker/PickerColours.h"

#include <algorithm>
#include <cmath>

namespace quavermint::picker {
namespace {

juce::PathStrokeType roundStroke(float width) {
    return juce::PathStrokeType(width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
}

// Angles are in radians, clockwise from twelve o'clock, as JUCE defines them: halfPi points right
// and pi points down. The final true starts a new sub-path at the arc's first point.
void strokeArc(juce::Graphics& g, juce::Point<float> centre, float radius, float from, float to, float stroke) {
    juce::Path arc;
    arc.addCentredArc(centre.x, centre.y, radius, radius, 0.0f, from, to, true);
    g.strokePath(arc, roundStroke(stroke));
}

void drawFollowDefault(juce::Graphics& g, juce::Point<float> c, float stroke) {
    const float radius = 7.0f;
    // Leaves a gap of 0.7 radians around the top, from 0.2 before twelve o'clock to 0.5 after it,
    // which makes room for the arrow head.
    strokeArc(g, c, radius, 0.5f, juce::MathConstants<float>::twoPi - 0.2f, stroke);
    // The arrow head at the arc's open end, pointing along it.
    const float end = juce::MathConstants<float>::twoPi - 0.2f;
    // With clockwise angles from the top, x uses the sine and y the negated cosine. Here that
    // gives a point about 1.4 px left of the centre and 6.9 px above it, where clockwise travel
    // runs almost straight right, so the triangle can simply point right.
    const juce::Point<float> tip(c.x + radius * std::sin(end), c.y - radius * std::cos(end));
    juce::Path head;
    head.addTriangle(tip.x + 3.0f, tip.y, tip.x - 2.0f, tip.y - 3.5f, tip.x - 2.0f, tip.y + 3.5f);
    g.fillPath(head);
}

void drawHeadphones(juce::Graphics& g, juce::Point<float> c, float stroke) {
    // The upper half circle ends at 7 px on either side of the centre, which is the middle of each
    // 4 px wide ear cup below.
    strokeArc(g, {c.x, c.y + 1.0f}, 7.0f, -juce::MathConstants<float>::halfPi,
              juce::MathConstants<float>::halfPi, stroke);
    g.drawRoundedRectangle(c.x - 9.0f, c.y + 0.5f, 4.0f, 6.5f, 1.5f, stroke);
    g.drawRoundedRectangle(c.x + 5.0f, c.y + 0.5f, 4.0f, 6.5f, 1.5f, stroke);
}

void drawVirtualBox(juce::Graphics& g, juce::Point<float> c) {
    juce::Path box;
    box.addRoundedRectangle(c.x - 8.0f, c.y - 6.5f, 16.0f, 13.0f, 3.0f);
    juce::Path dashed;
    const float dashes[] = {2.5f, 2.0f};
    // createDashedStroke produces the outline of the finished dashes, so the result is filled, not
    // stroked. The last argument is the number of entries in the array: 2.5 px drawn, 2 px
    // skipped.
    juce::PathStrokeType(1.3f).createDashedStroke(dashed, box, dashes, 2);
    g.fillPath(dashed);
    juce::Path wave;
    wave.startNewSubPath(c.x - 5.0f, c.y);
    wave.quadraticTo(c.x - 2.5f, c.y - 4.0f, c.x, c.y);
    wave.quadraticTo(c.x + 2.5f, c.y + 4.0f, c.x + 5.0f, c.y);
    g.strokePath(wave, roundStroke(1.3f));
}

void drawInterface(juce::Graphics& g, juce::Point<float> c, float stroke) {
    g.drawRoundedRectangle(c.x - 9.0f, c.y - 5.5f, 18.0f, 11.0f, 2.5f, stroke);
    g.drawEllipse(c.x - 6.0f, c.y - 2.5f, 5.0f, 5.0f, stroke);
    g.drawEllipse(c.x + 1.0f, c.y - 2.5f, 5.0f, 5.0f, stroke);
}

} // namespace

juce::Font pickerFont(float size, bool bold) {
    return juce::Font(size, bold ? juce::Font::bold : juce::Font::plain);
}

juce::String utf8(const std::string& text) {
    // The size is counted in bytes, not characters, which is what fromUTF8 expects.
    return juce::String::fromUTF8(text.c_str(), static_cast<int>(text.size()));
}

juce::Rectangle<int> toRect(const Box& box) {
    return {box.x, box.y, box.width, box.height};
}

void drawSpeakerGlyph(juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour, float stroke) {
    const auto c = area.getCentre();
    g.setColour(colour);
    juce::Path body;
    body.startNewSubPath(c.x - 7.0f, c.y - 2.5f);
    body.lineTo(c.x - 4.0f, c.y - 2.5f);
    body.lineTo(c.x, c.y - 6.0f);
    body.lineTo(c.x, c.y + 6.0f);
    body.lineTo(c.x - 4.0f, c.y + 2.5f);
    body.lineTo(c.x - 7.0f, c.y + 2.5f);
    body.closeSubPath();
    g.strokePath(body, roundStroke(stroke));
    // Both arcs are symmetric about halfPi, so they open to the right of the cone.
    strokeArc(g, {c.x, c.y}, 3.5f, 0.75f, juce::MathConstants<float>::pi - 0.75f, stroke);
    strokeArc(g, {c.x, c.y}, 6.5f, 0.7f, juce::MathConstants<float>::pi - 0.7f, stroke);
}

void drawMicrophoneGlyph(juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour, float stroke) {
    const auto c = area.getCentre();
    g.setColour(colour);
    // The corner radius is half the 7 px width, which turns both ends into half circles.
    g.drawRoundedRectangle(c.x - 3.5f, c.y - 8.0f, 7.0f, 11.0f, 3.5f, stroke);
    // The lower half circle is centred 1 px above the middle with radius 6, so its lowest point is
    // at c.y + 5, exactly where the stem begins.
    strokeArc(g, {c.x, c.y - 1.0f}, 6.0f, juce::MathConstants<float>::halfPi + 0.1f,
              juce::MathConstants<float>::pi * 1.5f - 0.1f, stroke);
    g.drawLine(c.x, c.y + 5.0f, c.x, c.y + 8.0f, stroke);
}

void drawDeviceGlyph(juce::Graphics& g, const InputDevice& device, juce::Colour colour, juce::Rectangle<float> square) {
    constexpr float kStroke = 1.5f;
    const auto c = square.getCentre();
    g.setColour(colour);
    // There is no default case: a new DeviceGlyph value draws nothing until it gets a case here.
    switch (deviceGlyphFor(device)) {
    case DeviceGlyph::followDefault:
        drawFollowDefault(g, c, kStroke);
        break;
    case DeviceGlyph::headphones:
        drawHeadphones(g, c, kStroke);
        break;
    case DeviceGlyph::virtualBox:
        drawVirtualBox(g, c);
        break;
    case DeviceGlyph::microphone:
        drawMicrophoneGlyph(g, square, colour, kStroke);
        break;
    case DeviceGlyph::interface:
        drawInterface(g, c, kStroke);
        break;
    }
}

void drawCheckMark(juce::Graphics& g, juce::Rectangle<float> box, juce::Colour colour, float stroke) {
    const float x = box.getX();
    const float y = box.getY();
    const float w = box.getWidth();
    const float h = box.getHeight();
    // The points are fractions of the box. In a 20 px box at the origin they are (5.2, 10.4),
    // (8.8, 14) and (15.2, 6.4).
    drawPolyline(g, {x + w * 0.26f, y + h * 0.52f}, {x + w * 0.44f, y + h * 0.70f}, {x + w * 0.76f, y + h * 0.32f},
                 colour, stroke);
}

void drawPolyline(juce::Graphics& g, juce::Point<float> a, juce::Point<float> b, juce::Point<float> c,
                  juce::Colour colour, float stroke) {
    juce::Path line;
    line.startNewSubPath(a);
    line.lineTo(b);
    line.lineTo(c);
    g.setColour(colour);
    g.strokePath(line, roundStroke(stroke));
}

void drawInfoMark(juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour) {
    const float size = std::min(area.getWidth(), area.getHeight());
    // The 0.75 px inset keeps the outer half of the 1.1 px outline inside the area.
    const auto circle = juce::Rectangle<float>(size, size).withCentre(area.getCentre()).reduced(0.75f);
    g.setColour(colour);
    g.drawEllipse(circle, 1.1f);
    const auto c = circle.getCentre();
    // The dot and stem are measured in twelfths of the circle. A 13.5 px area leaves a 12 px
    // circle and a unit of 1 px, so the stem is 5 px tall.
    const float unit = circle.getWidth() / 12.0f;
    g.fillEllipse(c.x - unit * 0.9f, c.y - unit * 3.9f, unit * 1.8f, unit * 1.8f);
    g.fillRoundedRectangle(c.x - unit * 0.8f, c.y - unit * 1.0f, unit * 1.6f, unit * 5.0f, unit * 0.6f);
}

void drawFader(juce::Graphics& g, const FaderSpan& fader, float centreY, float gain, bool dragging) {
    g.setColour(argb(0xff3a3a3c));
    g.fillRoundedRectangle(fader.left, centreY - 1.0f, fader.width, 2.0f, 1.0f);
    // The gain is converted to a travel position by gainToPos, so the filled length follows the
    // fader's law, not the raw gain.
    const float pos = gainToPos(gain);
    if (pos > 0.0f) {
        g.setColour(argb(kAccent).withAlpha(dragging ? 1.0f : 0.85f));
        // Any position above zero fills at least 2 px, so a very low level still differs visibly
        // from silence.
        g.fillRoundedRectangle(fader.left, centreY - 1.0f, std::max(2.0f, pos * fader.width), 2.0f, 1.0f);
    }
    g.setColour(juce::Colours::white.withAlpha(0.18f));
    g.fillRect(fader.right() - 0.5f, centreY - 5.0f, 1.0f, 10.0f);
    // The knob is centred on the position and overhangs the track by 7 px at either end. With left
    // 100, width 80 and position 0.5, its centre is at 140 and it covers 133 to 147. It is painted
    // last to cover the track and the mark.
    const float knobX = fader.left + pos * fader.width;
    if (dragging) {
        g.setColour(argb(kAccent).withAlpha(0.35f));
        g.drawEllipse(knobX - 8.5f, centreY - 8.5f, 17.0f, 17.0f, 1.5f);
    }
    g.setColour(argb(0xfff2f2f7));
    g.fillEllipse(knobX - 7.0f, centreY - 7.0f, 14.0f, 14.0f);
}

} // namespace quavermint::picker
