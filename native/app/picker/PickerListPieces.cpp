/*
 * Paints the picker's headings, selectors, notes and card backgrounds, and reports clicks on those
 * that can be clicked. Pieces with a constructor take their state there and never change it on a
 * click; they only call back to the owner. The summary, footnote and page are filled through
 * setters instead, which ask for the repaint themselves. Geometry comes from the current size on
 * every paint, so no piece needs a resize step, and a piece that needs the same shape for drawing
 * and for clicks takes it from one helper.
 */
#include "app/picker/PickerListPieces.h"

#include "app/picker/PaintedTexts.h"
#include "app/picker/PickerColours.h"
#include "app/picker/PickerPaint.h"

#include <algorithm>
#include <cmath>

using namespace quavermint::picker;

// --- StripHeader -------------------------------------------------------------------------------

SourcePickerView::StripHeader::StripHeader(bool input, std::string stripTitle, std::string stripSubtitle, bool isOn,
                                           bool isEnabled, bool withSwitch, std::function<void()> toggle)
    : isInput(input), title(std::move(stripTitle)), subtitle(std::move(stripSubtitle)), on(isOn), enabled(isEnabled),
      showSwitch(withSwitch), onToggle(std::move(toggle)) {}

// The switch is 40 by 22, centred vertically and 12 px from the right edge: in a strip of 300 by
// 56 it starts at (248, 17).
juce::Rectangle<float> SourcePickerView::StripHeader::switchBounds() const {
    const float w = static_cast<float>(getWidth());
    const float h = static_cast<float>(getHeight());
    return {w - 12.0f - 40.0f, (h - 22.0f) / 2.0f, 40.0f, 22.0f};
}

void SourcePickerView::StripHeader::paint(juce::Graphics& g) {
    const float h = static_cast<float>(getHeight());
    const juce::Rectangle<float> badge(12.0f, (h - 32.0f) / 2.0f, 32.0f, 32.0f);
    g.setColour(on ? argb(kAccent).withAlpha(0.18f) : argb(0xff48484a));
    g.fillRoundedRectangle(badge, 8.0f);
    const auto glyphColour = argb(on ? 0xff4da3ff : kGrey);
    if (isInput) {
        drawMicrophoneGlyph(g, badge, glyphColour, 1.61f);
    } else {
        drawSpeakerGlyph(g, badge, glyphColour, 1.61f);
    }

    const int textLeft = 12 + 32 + 12;
    // The 52 px kept free are the switch and its margin. At a width of 300 the text gets 192 px
    // and ends at 248, just where the switch begins.
    const int textWidth = std::max(0, getWidth() - textLeft - (showSwitch ? 52 : 0));
    const int middle = getHeight() / 2;
    g.setColour(argb(kBright));
    g.setFont(pickerFont(16.0f, true));
    paintText(g, *this, utf8(title), juce::Rectangle<int>(textLeft, 0, textWidth, middle),
              juce::Justification::bottomLeft, true);
    g.setColour(argb(kGrey));
    g.setFont(pickerFont(14.0f));
    // The box starts 4 px lower and is 4 px shorter, so it still ends within the strip: at a
    // height of 56 the title has 0 to 28 and the subtitle 32 to 56.
    paintText(g, *this, utf8(subtitle), juce::Rectangle<int>(textLeft, middle + 4, textWidth, middle - 4),
              juce::Justification::topLeft, true);

    if (!showSwitch) {
        return;
    }
    const auto pill = switchBounds();
    const float alpha = enabled ? 1.0f : 0.4f;
    g.setColour(argb(on ? kAccent : 0xff555555).withMultipliedAlpha(alpha));
    g.fillRoundedRectangle(pill, 11.0f);
    // The 18 px knob keeps 2 px from the pill's end in both states: off it covers 2 to 20 of the
    // 40 px, on 20 to 38.
    const float knobX = on ? pill.getX() + 20.0f : pill.getX() + 2.0f;
    const float knobY = pill.getCentreY() - 9.0f;
    // The shadow has to come before the knob, which covers all but the lower rim of it.
    g.setColour(juce::Colours::black.withAlpha(0.3f * alpha));
    g.fillEllipse(knobX, knobY + 1.0f, 18.0f, 18.0f);
    g.setColour(juce::Colours::white.withMultipliedAlpha(enabled ? 1.0f : 0.5f));
    g.fillEllipse(knobX, knobY, 18.0f, 18.0f);
}

// The whole strip right of x = 60 toggles, not just the switch, while a press on the badge does
// nothing. `on` stays as it is; the owner acts on the callback.
void SourcePickerView::StripHeader::mouseDown(const juce::MouseEvent& event) {
    if (showSwitch && enabled && event.position.x > 60.0f && onToggle) {
        onToggle();
    }
}

// --- Segmented ---------------------------------------------------------------------------------

SourcePickerView::Segmented::Segmented(std::vector<std::string> labels, int selectedIndex,
                                       std::function<void(int)> change)
    : items(std::move(labels)), selected(selectedIndex), onChange(std::move(change)) {
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
}

juce::Rectangle<float> SourcePickerView::Segmented::track() const {
    return {12.0f, 0.0f, static_cast<float>(getWidth()) - 24.0f, static_cast<float>(getHeight())};
}

// Divides the track, less 3 px at each end, evenly. With three items and a width of 330 the track
// is 306, each segment is 100, and the second starts at 115. Counting at least one item avoids a
// division by zero when the list is empty.
juce::Rectangle<float> SourcePickerView::Segmented::segmentBounds(int index) const {
    const auto t = track();
    const float n = static_cast<float>(std::max<std::size_t>(items.size(), 1));
    const float width = (t.getWidth() - 6.0f) / n;
    return {t.getX() + 3.0f + width * static_cast<float>(index), t.getY() + 3.0f, width, t.getHeight() - 6.0f};
}

void SourcePickerView::Segmented::paint(juce::Graphics& g) {
    g.setColour(argb(0xff1e1e1e));
    g.fillRoundedRectangle(track(), 9.0f);
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
        const auto segment = segmentBounds(i);
        // A selected index outside the list, such as -1, simply highlights nothing.
        const bool isSelected = i == selected;
        if (isSelected) {
            g.setColour(argb(0xff4a4a4e));
            g.fillRoundedRectangle(segment, 7.0f);
        }
        g.setColour(argb(isSelected ? kBright : kGrey));
        g.setFont(pickerFont(14.0f, isSelected));
        paintText(g, *this, utf8(items[static_cast<std::size_t>(i)]), segment, juce::Justification::centred, true);
    }
}

void SourcePickerView::Segmented::mouseDown(const juce::MouseEvent& event) {
    const auto t = track();
    if (items.empty() || !t.contains(event.position)) {
        return;
    }
    const int n = static_cast<int>(items.size());
    // Divides the full track without the 3 px inset, so a press on its rim still finds a segment.
    // In the 330 px example each zone is 102 wide, and x = 120 gives 108 / 102, rounded down to
    // segment 1. The clamp keeps a rounding error at the right end from passing the last index.
    const int index =
        std::clamp(static_cast<int>(std::floor((event.position.x - t.getX()) / (t.getWidth() / static_cast<float>(n)))),
                   0, n - 1);
    // Pressing the segment already selected reports nothing.
    if (index != selected && onChange) {
        onChange(index);
    }
}

// --- GroupHeader -------------------------------------------------------------------------------

SourcePickerView::GroupHeader::GroupHeader(std::string groupTitle, int groupCount, bool isFoldable, bool isOpen,
                                           std::function<void()> click)
    : title(std::move(groupTitle)), count(groupCount), foldable(isFoldable), open(isOpen), onClick(std::move(click)) {
    if (foldable) {
        setMouseCursor(juce::MouseCursor::PointingHandCursor);
    }
}

// A negative count means no number, whereas zero is shown: "Apps" with 3 becomes "APPS  3", with
// -1 just "APPS".
juce::String SourcePickerView::GroupHeader::text() const {
    juce::String shown = utf8(title).toUpperCase();
    if (count >= 0) {
        shown << "  " << count;
    }
    return shown;
}

void SourcePickerView::GroupHeader::paint(juce::Graphics& g) {
    const float c = static_cast<float>(getHeight()) / 2.0f;
    const auto colour = argb(kDim);
    if (foldable) {
        // The chevron points down when open and right when closed.
        if (open) {
            drawPolyline(g, {16.0f, c - 2.0f}, {20.0f, c + 2.0f}, {24.0f, c - 2.0f}, colour, 1.6f);
        } else {
            drawPolyline(g, {18.0f, c - 4.0f}, {22.0f, c}, {18.0f, c + 4.0f}, colour, 1.6f);
        }
    }
    // One glyph at a time with 0.9 px after each.
    const auto font = pickerFont(12.5f, true);
    g.setFont(font);
    g.setColour(colour);
    // A foldable title starts at 32 to clear the chevron, which reaches x = 24 at most.
    float x = foldable ? 32.0f : 16.0f;
    const juce::String shown = text();
    for (int i = 0; i < shown.length(); ++i) {
        const juce::String glyph = shown.substring(i, i + 1);
        const float width = font.getStringWidthFloat(glyph);
        // Each character is a separate paintText call, so a recording holds one entry per
        // character, not the title. The box is 1 px wider than the glyph to leave room for
        // rounding; for a glyph 8 px wide it is 9, and the next one starts 8.9 further on.
        paintText(g, *this, glyph, juce::Rectangle<float>(x, 0.0f, width + 1.0f, static_cast<float>(getHeight())),
                  juce::Justification::centredLeft, false);
        x += width + 0.9f;
    }
}

void SourcePickerView::GroupHeader::mouseDown(const juce::MouseEvent&) {
    if (foldable && onClick) {
        onClick();
    }
}

// --- Note --------------------------------------------------------------------------------------

SourcePickerView::Note::Note(std::string noteText, bool isWarning) : text(std::move(noteText)), warning(isWarning) {}

void SourcePickerView::Note::paint(juce::Graphics& g) {
    const int w = getWidth();
    const int h = getHeight();
    g.setFont(pickerFont(14.0f));
    if (!warning) {
        g.setColour(argb(kDim));
        // A plain note is centred vertically and may take two lines; the scale of 1 rules out
        // squeezing.
        paintFittedText(g, *this, utf8(text), juce::Rectangle<int>(12, 0, w - 24, h), juce::Justification::centredLeft, 2,
                        1.0f);
        return;
    }
    const auto amber = argb(0xffe8a33d);
    g.setColour(amber.withAlpha(0.12f));
    g.fillRoundedRectangle(juce::Rectangle<int>(12, 0, w - 24, h).toFloat(), 8.0f);
    g.setColour(amber);
    // The text keeps 12 px from the tinted panel's sides, 10 from its top and 8 from its bottom:
    // at a height of 60 it has 10 to 52 for up to four lines.
    paintFittedText(g, *this, utf8(text), juce::Rectangle<int>(24, 10, w - 48, h - 18), juce::Justification::topLeft, 4,
                    1.0f);
}

// --- SummaryBar --------------------------------------------------------------------------------

void SourcePickerView::SummaryBar::setSentence(const std::vector<SentencePart>& parts) {
    // Without clearing, the new parts would be added to the old sentence. Each part carries its
    // own font and colour, so bold and plain words wrap together as one text.
    text.clear();
    text.setJustification(juce::Justification::centredLeft);
    text.setWordWrap(juce::AttributedString::byWord);
    for (const auto& part : parts) {
        text.append(utf8(part.text), pickerFont(14.0f, part.bold), argb(part.bold ? kBright : kGrey));
    }
    repaint();
}

void SourcePickerView::SummaryBar::paint(juce::Graphics& g) {
    const auto bounds = getLocalBounds().toFloat();
    g.setColour(argb(0xff141416));
    g.fillRoundedRectangle(bounds, 10.0f);
    g.setColour(argb(0xff3a3a3a));
    g.drawRoundedRectangle(bounds.reduced(0.5f), 10.0f, 1.0f);
    // The text leaves 14 px free on the right and starts 10 px after the dot, which ends at 22.
    // The dot is centred on this area, so it stays level with the middle of a sentence of several
    // lines.
    const juce::Rectangle<float> textArea(32.0f, 6.0f, bounds.getWidth() - 46.0f, bounds.getHeight() - 12.0f);
    g.setColour(argb(0xffe0655c));
    g.fillEllipse(14.0f, textArea.getCentreY() - 4.0f, 8.0f, 8.0f);
    paintTextLayout(g, *this, text, textArea);
}

// --- Footnote ----------------------------------------------------------------------------------

void SourcePickerView::Footnote::setText(const juce::String& newText) {
    // Setting the same text again costs no repaint.
    if (newText != text) {
        text = newText;
        repaint();
    }
}

void SourcePickerView::Footnote::paint(juce::Graphics& g) {
    const auto colour = argb(kDim);
    const float h = static_cast<float>(getHeight());
    drawInfoMark(g, juce::Rectangle<float>(0.0f, (h - 13.0f) / 2.0f, 13.0f, 13.0f), colour);
    g.setColour(colour);
    g.setFont(pickerFont(13.0f));
    // The 17 px are the 13 px mark and a 4 px gap.
    paintText(g, *this, text, getLocalBounds().withTrimmedLeft(17), juce::Justification::centredLeft, true);
}

// --- Page --------------------------------------------------------------------------------------

void SourcePickerView::Page::setCards(std::vector<juce::Rectangle<int>> newCards) {
    // Replaces the whole list; the rectangles are in the page's own coordinates, and an empty list
    // leaves no cards.
    cards = std::move(newCards);
    repaint();
}

// JUCE paints a parent before its children, so the cards lie behind any component placed on the
// page.
void SourcePickerView::Page::paint(juce::Graphics& g) {
    g.setColour(argb(0xff2a2a2a));
    for (const auto& card : cards) {
        g.fillRoundedRectangle(card.toFloat(), 12.0f);
    }
}
