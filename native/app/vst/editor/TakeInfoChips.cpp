/*
 * Shows a take's title and at most two chips, one for tempo and one for key. setInfo decides which
 * key chip applies and writes the tooltip; paint then has chips() build and measure the chips
 * afresh and places them rightwards from chipsStartX. Measuring and drawing share the font
 * functions below, so a font changed there stays consistent in both.
 */
#include "app/vst/editor/TakeInfoChips.h"

#include "app/picker/PaintedTexts.h"

using quavermint::picker::paintText;
using quavermint::picker::paintFittedText;
using quavermint::picker::TextCut;

namespace quavermint {
namespace {

juce::Font mainFont() { return juce::Font(14.5f, juce::Font::bold); }
juce::Font subFont() { return juce::Font(11.5f, juce::Font::bold); }
juce::Font dimFont() { return juce::Font(13.5f, juce::Font::plain); }

// Measures the text as laid out on one line. The -1 takes in all glyphs, and true counts white
// space too.
float glyphWidth(const juce::Font& font, const juce::String& text) {
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(font, text, 0.0f, 0.0f);
    return glyphs.getBoundingBox(0, -1, true).getWidth();
}

juce::String fromStd(const std::string& text) {
    // Reads the bytes as UTF-8, so names with characters beyond ASCII come out right.
    return juce::String::fromUTF8(text.c_str());
}

} // namespace

TakeInfoChips::TakeInfoChips() = default;

TakeInfoChips::~TakeInfoChips() = default;

void TakeInfoChips::setInfo(const TakeInfo& newInfo, bool showKey) {
    info = newInfo;
    // The two flags need opposite values of keyShown and so are never both set. A take that has no
    // key and is not analysed yet gets neither, which keeps "Key unclear" from appearing before
    // there is a result.
    showKeyChip = showKey && info.keyShown;
    showKeyUnclear = showKey && info.analysed && !info.keyShown;

    juce::StringArray lines;
    if (info.tempoShown) {
        lines.add("Tempo detected from this take.");
    }
    if (showKeyChip) {
        lines.add(fromStd(info.keyName) + " / " + fromStd(info.relativeKeyName) +
                  ": the key or its relative major/minor, which use the same notes.");
    } else if (showKeyUnclear) {
        lines.add("No clear key in this take. Drums, effects, speech or a key change can hide it.");
    }
    setTooltip(lines.joinIntoString("\n"));
    repaint();
}

TakeChip TakeInfoChips::addChip(juce::String mainText, juce::String subText, bool dim) {
    TakeChip chip;
    chip.mainText = std::move(mainText);
    chip.subText = std::move(subText);
    chip.dim = dim;
    chip.mainWidth = glyphWidth(dim ? dimFont() : mainFont(), chip.mainText);
    chip.subWidth = chip.subText.isEmpty() ? 0.0f : glyphWidth(subFont(), chip.subText) + 1.0f;
    // The chip has 10 pixels of padding at each end and 4 between its texts. With a main text 30
    // wide and a sub text measured at 26, subWidth is 27 and the total 30 + 10 + 31 + 10 = 81.
    // paint starts the sub text at 14 + 30 = 44, so it ends at 71, 10 before the edge.
    chip.totalWidth = chip.mainWidth + 10.0f + (chip.subText.isEmpty() ? 0.0f : chip.subWidth + 4.0f) + 10.0f;
    return chip;
}

std::vector<TakeChip> TakeInfoChips::chips() const {
    std::vector<TakeChip> result;
    if (info.tempoShown) {
        result.push_back(addChip(juce::String(info.tempoBpm), "BPM", false));
    }
    if (showKeyChip) {
        result.push_back(addChip(fromStd(info.keyName), "/ " + fromStd(info.relativeKeyName), false));
    } else if (showKeyUnclear) {
        result.push_back(addChip("Key unclear", {}, true));
    }
    return result;
}

float TakeInfoChips::chipsStartX() const {
    if (title.isEmpty()) {
        return 0.0f;
    }
    // A long title may take at most 60% of the width. At 400 pixels, a title measuring 300 is held
    // to 240 and the chips start at 252. paint computes the title's width by the same formula, and
    // the two must stay alike or title and chips overlap.
    return juce::jmin(glyphWidth(mainFont(), title) + 2.0f, 0.6f * static_cast<float>(getWidth())) + 12.0f;
}

void TakeInfoChips::paint(juce::Graphics& g) {
    const float w = static_cast<float>(getWidth());
    const float h = static_cast<float>(getHeight());
    if (title.isNotEmpty()) {
        const float titleWidth = juce::jmin(glyphWidth(mainFont(), title) + 2.0f, 0.6f * w);
        g.setColour(juce::Colour(kText));
        g.setFont(mainFont());
        paintFittedText(g, *this, title, 0, 0, juce::roundToInt(titleWidth), juce::roundToInt(h),
                        juce::Justification::centredLeft, 1, 0.85f, TextCut::ellipsis);
    }

    float x = chipsStartX();
    const float top = (h - 24.0f) / 2.0f;
    for (const TakeChip& chip : chips()) {
        // The half pixel of tolerance keeps a chip that misses the edge only through rounding.
        if (x + chip.totalWidth > w + 0.5f) {
            break; // the chips after it are not drawn either
        }
        if (chip.dim) {
            g.setColour(juce::Colour(kDimOutline));
            // The one-pixel outline is moved in by half a pixel on each side, so it covers the
            // same 24-pixel-high area as a filled chip.
            g.drawRoundedRectangle(x + 0.5f, top + 0.5f, chip.totalWidth - 1.0f, 23.0f, 6.0f, 1.0f);
        } else {
            g.setColour(juce::Colour(kChipFill));
            g.fillRoundedRectangle(x, top, chip.totalWidth, 24.0f, 6.0f);
        }
        g.setColour(juce::Colour(chip.dim ? kGreyText : kText));
        g.setFont(chip.dim ? dimFont() : mainFont());
        paintText(g, *this, chip.mainText, juce::Rectangle<float>(x + 10.0f, top, chip.mainWidth + 1.0f, 24.0f),
                  juce::Justification::centredLeft, false);
        if (chip.subText.isNotEmpty()) {
            g.setColour(juce::Colour(kGreyText));
            g.setFont(subFont());
            paintText(g, *this, chip.subText,
                      juce::Rectangle<float>(x + 14.0f + chip.mainWidth, top + 1.5f, chip.subWidth, 24.0f),
                      juce::Justification::centredLeft, false);
        }
        x += chip.totalWidth + 8.0f;
    }
}

} // namespace quavermint
