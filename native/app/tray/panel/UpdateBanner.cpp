/*
 * Paints a clickable strip and works out how its title fits beside the pill. paint asks titleLines
 * for a fresh layout each time, so a new size or version needs only a repaint. titleLines measures
 * the text from titleText against the box from titleBox and picks one line or two. The mouse
 * handlers share the hover flag with paint, which strengthens the fill and the pill while it is
 * set.
 */
#include "app/tray/panel/UpdateBanner.h"

#include "app/picker/PaintedTexts.h"

#include <algorithm>

using quavermint::picker::paintText;
using quavermint::picker::TextCut;

namespace {

const juce::Colour kAccent(0xff0a84ff);
constexpr float kTitleLeft = 31.0f;    // after the dot
constexpr float kPillGap = 8.0f;       // between the title and the pill
constexpr float kLineGap = 1.0f;       // between the title's two lines
constexpr float kVersionStep = 1.0f;   // each smaller version font tried

float widthOf(const juce::String& text, float fontHeight) {
    return juce::Font(fontHeight).getStringWidthFloat(text);
}

// The box left of the pill: from the dot to 8 pixels before the pill, the banner's full height.
juce::Rectangle<float> titleBox(juce::Rectangle<float> bounds) {
    // The 26 and 55 are the same numbers paint uses to place the pill, so change them together. At
    // x 0 and width 340, inner is 314 and the pill starts at 259, which leaves 259 - 8 - 31 = 220
    // for the title.
    const float inner = std::max(bounds.getWidth() - 26.0f, 0.0f);
    const float pillLeft = bounds.getX() + inner - 55.0f;
    return {bounds.getX() + kTitleLeft, bounds.getY(), std::max(pillLeft - kPillGap - kTitleLeft - bounds.getX(), 0.0f),
            bounds.getHeight()};
}

} // namespace

UpdateBanner::UpdateBanner() {
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
}

juce::String UpdateBanner::titleText() const {
    juce::String title = "Update available";
    if (version.isNotEmpty()) {
        title << juce::String::fromUTF8("  \xc2\xb7  v") << version;
    }
    return title;
}

std::vector<UpdateBanner::TitleLine> UpdateBanner::titleLines() const {
    const auto box = titleBox(getLocalBounds().toFloat());
    const juce::String whole = titleText();
    // Without a version there is nothing to move to a second line, so the title stays on one line
    // however narrow the box is.
    if (version.isEmpty() || widthOf(whole, kTitleFont) <= box.getWidth()) {
        return {{whole, kTitleFont, box, false}};
    }
    const juce::String shownVersion = "v" + version;
    float versionFont = kTitleFont - 2.0f;
    // Tries 12, 11 and then 10, and stops at 10 even if the version is still too wide.
    while (versionFont > kSmallestVersionFont && widthOf(shownVersion, versionFont) > box.getWidth()) {
        versionFont -= kVersionStep;
    }
    const float both = kTitleFont + kLineGap + versionFont;
    // Centres the two lines as one block: in a height of 60 with a 12 point version, 14 + 1 + 12 =
    // 27 leaves top at 16.5. A banner lower than the block starts it at the upper edge.
    const float top = box.getY() + std::max((box.getHeight() - both) / 2.0f, 0.0f);
    return {{"Update available", kTitleFont, {box.getX(), top, box.getWidth(), kTitleFont}, false},
            {shownVersion, versionFont, {box.getX(), top + kTitleFont + kLineGap, box.getWidth(), versionFont},
             widthOf(shownVersion, versionFont) > box.getWidth()}};
}

void UpdateBanner::mouseEnter(const juce::MouseEvent&) {
    hover = true;
    repaint();
}

void UpdateBanner::mouseExit(const juce::MouseEvent&) {
    hover = false;
    repaint();
}

void UpdateBanner::mouseUp(const juce::MouseEvent& event) {
    // JUCE sends the release to the component that was pressed, even when the pointer has left it,
    // so dragging out before letting go cancels the click.
    if (onClick && getLocalBounds().contains(event.getPosition())) {
        onClick();
    }
}

void UpdateBanner::paint(juce::Graphics& g) {
    const auto local = getLocalBounds().toFloat();
    // The half-pixel inset keeps the 1 pixel outline inside the bounds, where it is not clipped.
    const auto r = juce::Rectangle<float>(local.getX() + 0.5f, local.getY() + 0.5f, std::max(local.getWidth() - 1.0f, 0.0f),
                                          std::max(local.getHeight() - 1.0f, 0.0f));
    const float x = local.getX();
    const float inner = std::max(local.getWidth() - 26.0f, 0.0f);
    const float cy = local.getCentreY();

    g.setColour(kAccent.withAlpha(hover ? 0.16f : 0.12f));
    g.fillRoundedRectangle(r, 9.0f);
    g.setColour(kAccent.withAlpha(0.3f));
    g.drawRoundedRectangle(r, 9.0f, 1.0f);
    g.setColour(kAccent);
    g.fillEllipse(x + 13.0f, cy - 4.0f, 9.0f, 9.0f);

    const juce::Rectangle<float> pill(x + inner - 55.0f, cy - 13.0f, 68.0f, 26.0f);
    g.setColour(kAccent.withAlpha(hover ? 1.0f : 0.92f));
    g.fillRoundedRectangle(pill, 7.0f);
    g.setColour(juce::Colours::white);
    g.setFont(juce::Font(13.0f, juce::Font::bold));
    paintText(g, *this, "Install", pill, juce::Justification::centred, true);

    const auto lines = titleLines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto& line = lines[i];
        g.setColour(i == 0 ? juce::Colour(0xffe0e0e0) : juce::Colour(0xffb9b9bf));
        g.setFont(juce::Font(line.fontHeight));
        // Only a line marked by titleLines may end in an ellipsis.
        paintText(g, *this, line.text, line.area, juce::Justification::centredLeft, true,
                  line.mayShorten ? TextCut::ellipsis : TextCut::never);
    }
}
