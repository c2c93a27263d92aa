/*
 * Draws the clickable one-line source row and keeps its text in step with what the owner feeds in.
 * The input and missing-app setters store their part and go through update, which hands the whole
 * stored state to summariseSource and puts the resulting text, colour and tooltip on the row.
 * Style and hover leave the text alone: they affect fonts, height and the look that lookFor picks
 * at each paint. A press leaves through onClick unless the row is locked.
 */
#include "app/picker/SourceSection.h"

#include "app/picker/PickerColours.h"
#include "app/picker/PickerPaint.h"
#include "app/picker/SourceSummaryText.h"

#include <algorithm>

using namespace quavermint::picker;

namespace {

struct Look {
    bool fill;
    std::uint32_t fillColour;
    std::uint32_t border;
};

// Locked is tested first, so a pointer over a locked row changes nothing. The compact row is
// filled only while hovered and unlocked; otherwise it still gets a fill colour, which paint
// ignores because fill is false.
Look lookFor(SourceSection::Style style, bool locked, bool hover) {
    const bool compact = style == SourceSection::Style::compact;
    if (locked) {
        return {!compact, 0xff2c2c2e, 0xff3a3a3c};
    }
    if (!hover) {
        return {!compact, 0xff2c2c2e, 0xff48484a};
    }
    return {true, compact ? 0xff303033u : 0xff343437u, kAccent};
}

} // namespace

SourceSection::SourceSection() {
    captionLabel.setText("Source", juce::dontSendNotification);
    captionLabel.setColour(juce::Label::textColourId, argb(0xffe0e0e0));
    // The labels lie over much of the row. Letting the mouse through keeps presses and hover
    // arriving at the row itself.
    captionLabel.setInterceptsMouseClicks(false, false);
    summaryLabel.setJustificationType(juce::Justification::centredRight);
    summaryLabel.setColour(juce::Label::textColourId, argb(kSummaryDim));
    summaryLabel.setInterceptsMouseClicks(false, false);
    applyFonts(); // a new row wears its style's fonts from the start
    addAndMakeVisible(captionLabel);
    addAndMakeVisible(summaryLabel);
}

void SourceSection::update(bool choose, bool isLocked, const std::vector<quavermint::ChosenApp>& apps) {
    chooseMode = choose;
    locked = isLocked;
    // setInput and setMissingApps pass chosenApps itself, so this can be a self-assignment, which
    // std::vector leaves unchanged.
    chosenApps = apps;

    SourceSummaryInput input;
    input.chooseMode = chooseMode;
    input.locked = locked;
    input.apps = chosenApps;
    input.inputOn = inputOn;
    input.inputMix = inputMix;
    input.inputName = inputName.toStdString();
    input.missingApps = missingApps;
    const SourceSummaryText summary = summariseSource(input);

    summaryLabel.setText(utf8(summary.text), juce::dontSendNotification);
    summaryLabel.setColour(juce::Label::textColourId, argb(summary.colour));
    setMouseCursor(locked ? juce::MouseCursor::NormalCursor : juce::MouseCursor::PointingHandCursor);
    setTooltip(utf8(summary.tooltip));
    resized();
    repaint();
}

void SourceSection::setInput(bool on, const juce::String& deviceName, bool mix) {
    if (on == inputOn && deviceName == inputName && mix == inputMix) {
        return;
    }
    inputOn = on;
    inputName = deviceName;
    inputMix = mix;
    update(chooseMode, locked, chosenApps);
}

void SourceSection::setMissingApps(const std::vector<std::string>& names) {
    if (names == missingApps) {
        return;
    }
    missingApps = names;
    update(chooseMode, locked, chosenApps);
}

void SourceSection::setStyle(Style newStyle) {
    if (newStyle == style) {
        return;
    }
    style = newStyle;
    applyFonts();
    resized();
    repaint();
}

int SourceSection::preferredHeight() const {
    return style == Style::compact ? 26 : 32;
}

void SourceSection::applyFonts() {
    const bool compact = style == Style::compact;
    captionLabel.setFont(pickerFont(compact ? 12.0f : 14.5f, true));
    summaryLabel.setFont(pickerFont(compact ? 11.5f : 13.5f));
}

void SourceSection::resized() {
    rowBounds = getLocalBounds();
    const int x = rowBounds.getX();
    const int y = rowBounds.getY();
    const int w = rowBounds.getWidth();
    const int h = rowBounds.getHeight();
    // In a row 300 wide the caption spans 12 to 68 and the summary 72 to 274, which leaves 26 at
    // the right for the arrow. The clamps keep both widths from going negative in a very narrow
    // row.
    captionLabel.setBounds(x + 12, y, std::min(std::max(w - 12, 0), 56), h);
    summaryLabel.setBounds(x + 72, y, std::max(w - 98, 0), h);
}

void SourceSection::paint(juce::Graphics& g) {
    const auto bounds = rowBounds.toFloat();
    const Look look = lookFor(style, locked, hover);
    if (look.fill) {
        g.setColour(argb(look.fillColour));
        g.fillRoundedRectangle(bounds, 6.0f);
    }
    // A stroke is centred on its path, so the half-pixel inset keeps a 1-pixel outline inside the
    // row instead of half cut off.
    const auto inner = juce::Rectangle<float>(bounds.getX() + 0.5f, bounds.getY() + 0.5f,
                                              std::max(bounds.getWidth() - 1.0f, 0.0f),
                                              std::max(bounds.getHeight() - 1.0f, 0.0f));
    g.setColour(argb(look.border));
    g.drawRoundedRectangle(inner, 6.0f, hover && !locked ? 1.4f : 1.0f);
    if (locked) {
        return;
    }
    const float right = bounds.getRight();
    const float centreY = bounds.getY() + bounds.getHeight() / 2.0f;
    // Three points make an arrow that points right, centred 12 from the right edge and 7.2 tall.
    drawPolyline(g, {right - 12.0f - 1.3f, centreY - 3.6f}, {right - 12.0f + 1.3f, centreY},
                 {right - 12.0f - 1.3f, centreY + 3.6f}, argb(kAccent).withAlpha(hover ? 1.0f : 0.85f), 1.6f);
}

void SourceSection::mouseEnter(const juce::MouseEvent&) {
    // Recorded while locked too, so a row unlocked under the pointer shows the accent at its next
    // paint.
    hover = true;
    repaint();
}

void SourceSection::mouseExit(const juce::MouseEvent&) {
    hover = false;
    repaint();
}

void SourceSection::mouseDown(const juce::MouseEvent&) {
    // Acts on the press, not the release; an unset onClick is skipped, since calling an empty
    // std::function throws.
    if (!locked && onClick) {
        onClick();
    }
}
