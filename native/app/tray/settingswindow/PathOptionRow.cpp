/*
 * Draws one selectable capture-path option: a radio circle, a small picture, a title and a wrapped
 * description, or just the circle and title when collapsed. The owner asks preferredHeight for the
 * space needed at a width, sets the bounds, and paint fills them. Clicking reports the row's mode
 * through onChoose and leaves the selected flag to the owner. Hover is the only state the row
 * changes by itself.
 */
#include "app/tray/settingswindow/SettingsSection.h"

#include "app/picker/PaintedTexts.h"

using quavermint::picker::paintText;
using quavermint::picker::paintTextLayout;

namespace quavermint {
namespace {

const juce::Colour kGreen(0xff4caf50);
const juce::Colour kGrey(0xff4a4a4a);

// Measures text without drawing it. Font and word wrap have to match those paint uses for the
// description, or the row height would not fit the text.
float wrappedHeight(const juce::String& text, const juce::Font& font, float width) {
    juce::AttributedString attributed;
    attributed.append(text, font);
    attributed.setWordWrap(juce::AttributedString::byWord);
    juce::TextLayout layout;
    layout.createLayout(attributed, width);
    return layout.getHeight();
}

// A bar 2.6 wide, corner 1.3, centred vertically on y + 13.
void bar(juce::Graphics& g, float x, float y, float offset, float height, juce::Colour colour) {
    g.setColour(colour);
    // A bar of height 17 runs from y + 4.5 to y + 21.5, so bars of different heights share one
    // centre line.
    g.fillRoundedRectangle(x + offset, y + 13.0f - height / 2.0f, 2.6f, height, 1.3f);
}

} // namespace

SettingsSection::PathOptionRow::PathOptionRow(int rowMode, juce::String rowTitle, juce::String rowDescription)
    : mode(rowMode), title(std::move(rowTitle)), description(std::move(rowDescription)) {
    setName(title);
    // The row takes the clicks itself and lets none through to child components.
    setInterceptsMouseClicks(true, false);
}

int SettingsSection::PathOptionRow::preferredHeight(int width) const {
    if (collapsed) {
        return 30;
    }
    // The 100 is the space paint keeps free beside the description. Up to a width of 180 the text
    // is measured at 80, so a narrow or still unsized row never measures against a negative width.
    const float textWidth = static_cast<float>(width <= 180 ? 80 : width - 100);
    // The 43 covers the 32 above the description and 11 below it: a text 27.6 high rounds up to 28
    // and gives a row of 71.
    return static_cast<int>(std::ceil(wrappedHeight(description, juce::Font(11.5f), textWidth))) + 43;
}

void SettingsSection::PathOptionRow::mouseEnter(const juce::MouseEvent&) {
    hovered = true;
    repaint();
}

void SettingsSection::PathOptionRow::mouseExit(const juce::MouseEvent&) {
    hovered = false;
    repaint();
}

void SettingsSection::PathOptionRow::mouseUp(const juce::MouseEvent&) {
    // A collapsed row ignores clicks, in line with its dimmed look.
    if (!collapsed && onChoose) {
        onChoose(mode);
    }
}

void SettingsSection::PathOptionRow::paint(juce::Graphics& g) {
    // Half a pixel off each side keeps the 1-pixel outline of a selected row inside the component.
    const auto area = getLocalBounds().toFloat().reduced(0.5f);
    const float bx = area.getX(), by = area.getY(), bw = area.getWidth(), bh = area.getHeight();
    const float a = collapsed ? 0.4f : 1.0f;

    // Selection wins over hover, so pointing at the selected row does not change its background.
    if (selected) {
        g.setColour(kGreen.withMultipliedAlpha(0.09f * a));
        g.fillRoundedRectangle(area, 10.0f);
        g.setColour(kGreen.withMultipliedAlpha(0.42f * a));
        g.drawRoundedRectangle(area, 10.0f, 1.0f);
    } else if (hovered && !collapsed) {
        g.setColour(juce::Colour(0xff242424));
        g.fillRoundedRectangle(area, 10.0f);
    }

    // Centres the 15-pixel circle in a collapsed row: at height 30, bh is 29 and top is 7. An
    // expanded row keeps it level with the title.
    const float top = collapsed ? (bh - 15.0f) / 2.0f : 13.0f;
    g.setColour((selected ? kGreen : juce::Colour(0xff555555)).withMultipliedAlpha(a));
    // The stroke adds 0.75 on each side of 13.5, making 15 overall. The inner dot shares its
    // centre at bx + 18.5.
    g.drawEllipse(bx + 11.75f, by + top + 0.75f, 13.5f, 13.5f, 1.5f);
    if (selected) {
        g.setColour(kGreen.withMultipliedAlpha(a));
        g.fillEllipse(bx + 15.0f, by + top + 4.0f, 7.0f, 7.0f);
    }

    const juce::Font titleFont(13.5f, juce::Font::bold);
    // Returning here leaves out the picture and the description, for which a collapsed row has no
    // room.
    if (collapsed) {
        g.setColour(juce::Colour(0xffe0e0e0).withMultipliedAlpha(a));
        g.setFont(titleFont);
        paintText(g, *this, title, juce::Rectangle<float>(bx + 37.0f, by, std::max(0.0f, bw - 100.0f), bh),
                  juce::Justification::centredLeft, false);
        return;
    }
    paintIcon(g, bx + 37.0f, by + 11.0f, a);
    g.setColour(juce::Colour(selected ? 0xffdff3e0 : 0xffe0e0e0).withMultipliedAlpha(a));
    g.setFont(titleFont);
    // Starting at 88 with a width of bw - 100 leaves a margin of 12 at the right edge.
    paintText(g, *this, title, juce::Rectangle<float>(bx + 88.0f, by + 11.0f, std::max(0.0f, bw - 100.0f), 18.0f),
              juce::Justification::topLeft, false);

    juce::AttributedString text;
    text.append(description, juce::Font(11.5f), juce::Colour(0xff888888).withMultipliedAlpha(a));
    text.setWordWrap(juce::AttributedString::byWord);
    // The rest of the row below the title: the description is laid out to the width and must fit there.
    paintTextLayout(g, *this, text, {bx + 88.0f, by + 32.0f, std::max(1.0f, bw - 100.0f), std::max(0.0f, bh - 32.0f)});
}

void SettingsSection::PathOptionRow::paintIcon(juce::Graphics& g, float x, float y, float alpha) const {
    const juce::Colour green = kGreen.withMultipliedAlpha(alpha);
    const juce::Colour grey = kGrey.withMultipliedAlpha(alpha);
    // The cases are plain numbers while the rows are constructed with the kCapturePath constants,
    // so renumbering a constant would give a row a different picture.
    switch (mode) {
    case 0: {
        bar(g, x, y, 1.0f, 17.0f, green);
        bar(g, x, y, 4.6f, 13.0f, green);
        g.setColour(green.withMultipliedAlpha(0.85f));
        // The shaft ends at x + 20.5 and the arrowhead starts at x + 20, so they overlap and no
        // seam shows between them.
        g.fillRoundedRectangle(x + 10.5f, y + 12.3f, 10.0f, 1.4f, 0.7f);
        juce::Path head;
        head.addTriangle(x + 24.0f, y + 13.0f, x + 20.0f, y + 10.2f, x + 20.0f, y + 15.8f);
        g.setColour(green);
        g.fillPath(head);
        bar(g, x, y, 29.0f, 17.0f, green.withMultipliedAlpha(0.3f));
        bar(g, x, y, 32.6f, 13.0f, green.withMultipliedAlpha(0.3f));
        break;
    }
    case 1: {
        const float offsets[] = {1.0f, 5.3f, 9.6f, 13.9f, 18.2f, 22.5f, 26.8f, 31.1f, 35.4f};
        const float heights[] = {9.0f, 13.0f, 7.0f, 18.0f, 16.0f, 8.0f, 12.0f, 6.0f, 10.0f};
        // Bars 3 and 4, the two tallest, are green to pick one neighbouring pair out of nine. The
        // loop bound has to follow the array sizes.
        for (int i = 0; i < 9; ++i) {
            bar(g, x, y, offsets[i], heights[i], i == 3 || i == 4 ? green : grey);
        }
        break;
    }
    // Any other mode lands here: six faint bars, a chevron, and two full-strength bars of equal
    // height as the result.
    default: {
        const float offsets[] = {1.0f, 5.0f, 9.0f, 13.0f, 17.0f, 21.0f};
        const float heights[] = {10.0f, 14.0f, 8.0f, 16.0f, 7.0f, 12.0f};
        for (int i = 0; i < 6; ++i) {
            bar(g, x, y, offsets[i], heights[i], green.withMultipliedAlpha(0.42f));
        }
        juce::Path chevron;
        chevron.startNewSubPath(x + 25.5f, y + 6.0f);
        chevron.lineTo(x + 30.0f, y + 13.0f);
        chevron.lineTo(x + 25.5f, y + 20.0f);
        g.setColour(green.withMultipliedAlpha(0.7f));
        g.strokePath(chevron, juce::PathStrokeType(1.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        bar(g, x, y, 32.6f, 14.0f, green);
        bar(g, x, y, 36.2f, 14.0f, green);
        break;
    }
    }
}

} // namespace quavermint
