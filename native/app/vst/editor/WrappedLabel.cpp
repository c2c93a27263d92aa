/*
 * Measures and paints from one attributed text and one border, so that a box sized with
 * heightFor() fits what paint() draws.
 */
#include "app/vst/editor/WrappedLabel.h"

#include "app/picker/PaintedTexts.h"

#include <cmath>

namespace quavermint {

juce::AttributedString WrappedLabel::attributed() const {
    juce::AttributedString text;
    text.append(getText(), getFont(), findColour(juce::Label::textColourId));
    text.setJustification(getJustificationType());
    text.setWordWrap(juce::AttributedString::byWord);
    return text;
}

int WrappedLabel::heightFor(int width) const {
    const auto border = getBorderSize();
    juce::TextLayout layout;
    // At least 1 pixel wide, even where the border is wider than the label.
    layout.createLayout(attributed(), static_cast<float>(juce::jmax(width - border.getLeftAndRight(), 1)));
    // Rounded up: a layout 40.2 pixels high needs 41, or its last line could be cut.
    return static_cast<int>(std::ceil(layout.getHeight())) + border.getTopAndBottom();
}

void WrappedLabel::paint(juce::Graphics& g) {
    g.fillAll(findColour(juce::Label::backgroundColourId));
    picker::paintTextLayout(g, *this, attributed(), getBorderSize().subtractedFrom(getLocalBounds()).toFloat());
}

} // namespace quavermint
