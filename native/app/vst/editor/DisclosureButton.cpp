/*
 * Paints a header button from its text, the hover flag and the public `open` field. Nothing here
 * sets `open` or asks for a repaint, so a change to it shows only at the next paint.
 */
#include "app/vst/editor/DisclosureButton.h"

#include "app/picker/PaintedTexts.h"

using quavermint::picker::paintText;

namespace quavermint {

DisclosureButton::DisclosureButton() : juce::Button("disclosure") {}

DisclosureButton::~DisclosureButton() = default;

void DisclosureButton::paintButton(juce::Graphics& g, bool highlighted, bool) {
    const auto bounds = getLocalBounds().toFloat();
    const float x = bounds.getX();
    const float y = bounds.getY();
    const float w = bounds.getWidth();
    const float h = bounds.getHeight();

    juce::Path shape;
    // The four flags are top left, top right, bottom left and bottom right. The top corners stay
    // rounded, and the bottom ones are rounded only while closed.
    shape.addRoundedRectangle(x, y, w, h, 6.0f, 6.0f, true, true, !open, !open);
    g.setColour(juce::Colour(highlighted ? 0xff343437 : 0xff2c2c2e));
    g.fillPath(shape);
    g.setColour(juce::Colour(0xff48484a));
    g.strokePath(shape, juce::PathStrokeType(1.0f));

    g.setColour(juce::Colour(0xffe0e0e0));
    g.setFont(juce::Font(14.5f, juce::Font::bold));
    paintText(g, *this, getButtonText(), juce::Rectangle<float>(x + 12.0f, y, w - 12.0f, h),
              juce::Justification::centredLeft, true);

    juce::Path chevron;
    chevron.startNewSubPath(-1.3f, -3.6f);
    chevron.lineTo(1.3f, 0.0f);
    chevron.lineTo(-1.3f, 3.6f);
    // The chevron is built around the origin so that the rotation turns it in place; moving it
    // first would swing it around the button's corner. With y growing downwards, the quarter turn
    // takes the tip from (1.3, 0) to (0, 1.3), which points down.
    const auto place = juce::AffineTransform::rotation(open ? juce::MathConstants<float>::halfPi : 0.0f)
                           .translated(x + w - 14.0f, y + h / 2.0f);
    chevron.applyTransform(place);
    g.setColour(juce::Colour(highlighted ? 0xffc8c8c8 : 0xff8a8a8e));
    g.strokePath(chevron, juce::PathStrokeType(1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

} // namespace quavermint
