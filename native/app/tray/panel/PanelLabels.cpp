/*
 * Fills in labels and measures how much room their text needs. linesToShowWhole lays the text out
 * off screen for one line, then two and so on, and compares what came out with what went in;
 * heightForLines turns a line count into a height. Both read the label's current font and border,
 * so the label must be styled first.
 */
#include "app/tray/panel/PanelLabels.h"

#include <algorithm>
#include <cmath>

namespace quavermint::tray {

void styleLabel(juce::Label& label, const juce::String& text, const juce::Font& font, juce::uint32 colour,
                juce::Justification justification) {
    label.setText(text, juce::dontSendNotification);
    label.setFont(font);
    label.setColour(juce::Label::textColourId, juce::Colour(colour));
    label.setJustificationType(justification);
}

namespace {

// The characters that leave ink: what a cut or an ellipsis takes away.
juce::String inkOf(const juce::String& text) {
    return text.removeCharacters(" \t\r\n");
}

juce::String inkOf(const juce::GlyphArrangement& glyphs) {
    juce::String ink;
    for (const auto& glyph : glyphs) {
        if (!glyph.isWhitespace()) {
            ink += juce::String::charToString(glyph.getCharacter());
        }
    }
    return inkOf(ink);
}

} // namespace

// Rounds up so that no fraction of a line is lost: two lines of a 13-high font with a 1-pixel
// border above and below give 28.
int heightForLines(const juce::Label& label, int lines) {
    const auto border = label.getBorderSize();
    return static_cast<int>(std::ceil(label.getFont().getHeight() * static_cast<float>(lines))) + border.getTopAndBottom();
}

int linesToShowWhole(const juce::Label& label, int width, int maximumLines) {
    const juce::Font font = label.getFont();
    // A width smaller than the border still leaves one pixel to lay out in.
    const float textWidth = static_cast<float>(std::max(width - label.getBorderSize().getLeftAndRight(), 1));
    const juce::String text = label.getText();
    for (int lines = 1; lines < maximumLines; ++lines) {
        juce::GlyphArrangement glyphs;
        glyphs.addFittedText(font, text, 0.0f, 0.0f, textWidth, font.getHeight() * static_cast<float>(lines),
                             label.getJustificationType(), lines, label.getMinimumHorizontalScale());
        // Only a loss of height counts as shrinking; a sideways squeeze down to the label's
        // minimum scale is accepted. The 0.01 absorbs float rounding.
        bool shrunk = false;
        for (const auto& glyph : glyphs) {
            shrunk = shrunk || (!glyph.isWhitespace() && glyph.getBounds().getHeight() < font.getHeight() - 0.01f);
        }
        // Line breaks drop or move white space, so only the inked characters are compared; an
        // ellipsis or missing letters make the two differ.
        if (!shrunk && inkOf(glyphs) == inkOf(text)) {
            return lines;
        }
    }
    // The last count is returned untested: with a maximum of 3, only 1 and 2 are tried. A maximum
    // of 0 or less gives 1.
    return std::max(maximumLines, 1);
}

} // namespace quavermint::tray
