/*
 * Draws a panel with two mode cards and a guide link at fixed heights, and turns mouse events into
 * callbacks. regionAt is the one hit test behind the cursor, the hover highlight and the clicks,
 * while painting places the same elements through element; both use the constants below, so moving
 * a card there moves its picture and its click area together. A click does not change
 * selectedMode: the owner is told through onChoose and sets the public fields itself. The hovered
 * card is the only state the panel updates on its own.
 */
#include "app/vst/editor/ModeChooser.h"

#include "app/picker/PaintedTexts.h"
#include "app/vst/editor/ModeIcon.h"

using quavermint::picker::paintText;
using quavermint::picker::paintFittedText;

namespace quavermint {
namespace {

// The cards span 62 to 212 and 222 to 372 and the link ends at 414, so a panel lower than 414 px
// cuts elements off.
constexpr int kCardTop[] = {62, 222};
constexpr int kCardHeight = 150;
constexpr int kLinkTop = 390;
constexpr int kLinkHeight = 24;

} // namespace

ModeChooser::ModeChooser() = default;

ModeChooser::~ModeChooser() = default;

juce::Rectangle<int> ModeChooser::element(int top, int height) const {
    // In a panel 300 px high the second card, at 222, is cut to 78 px; an element that starts
    // below the edge gets height 0, never a negative one.
    const int cut = juce::jlimit(0, height, getHeight() - top);
    return {16, top, juce::jmax(getWidth() - 32, 0), cut};
}

juce::Rectangle<int> ModeChooser::cardBounds(int index) const {
    // Any index other than 1 means the first card, so the array is never read out of range.
    return element(kCardTop[index == 1 ? 1 : 0], kCardHeight);
}

ModeChooser::Region ModeChooser::regionAt(juce::Point<int> point) const {
    // The same 16 px margins as element, with the right edge excluded: at width 400, x counts from
    // 16 to 383. Each vertical range below leaves out its end too, so the gap between the cards is
    // None.
    if (point.x < 16 || point.x >= getWidth() - 16) {
        return Region::None;
    }
    if (point.y >= kCardTop[0] && point.y < kCardTop[0] + kCardHeight) {
        return Region::RecordCard;
    }
    if (point.y >= kCardTop[1] && point.y < kCardTop[1] + kCardHeight) {
        return Region::LiveCard;
    }
    if (point.y >= kLinkTop && point.y < kLinkTop + kLinkHeight) {
        return Region::GuideLink;
    }
    return Region::None;
}

juce::String ModeChooser::titleText() const {
    return "How do you want to bring audio into " + hostName + "?";
}

juce::String ModeChooser::guideLinkText() const {
    // Without a workstation's name, "the your DAW guide" would read wrong: the guides are ours.
    if (hostName.isEmpty() || hostName == "your DAW") {
        return juce::String::fromUTF8("Not sure? See both in our recording guide \xe2\x86\x97");
    }
    return "Not sure? See both in the " + hostName + juce::String::fromUTF8(" guide \xe2\x86\x97");
}

void ModeChooser::mouseMove(const juce::MouseEvent& event) {
    const Region region = regionAt(event.getPosition());
    setMouseCursor(region == Region::None ? juce::MouseCursor::NormalCursor : juce::MouseCursor::PointingHandCursor);
    const int card = region == Region::RecordCard ? 0 : region == Region::LiveCard ? 1 : -1;
    // Moves arrive in a stream, so the panel repaints only when the highlight changes. The link
    // and the empty areas both count as -1.
    if (card != hoveredCard) {
        hoveredCard = card;
        repaint();
    }
}

void ModeChooser::mouseExit(const juce::MouseEvent&) {
    // No further move arrives once the pointer has left, so without this the last card would stay
    // highlighted.
    hoveredCard = -1;
    repaint();
}

void ModeChooser::mouseUp(const juce::MouseEvent& event) {
    // The point of release decides, not the point of the press. Each callback is tested first
    // because calling an empty std::function throws.
    switch (regionAt(event.getPosition())) {
    case Region::RecordCard:
        if (onChoose) {
            onChoose(0);
        }
        break;
    case Region::LiveCard:
        if (onChoose) {
            onChoose(1);
        }
        break;
    case Region::GuideLink:
        if (onGuide) {
            onGuide();
        }
        break;
    case Region::None:
        break;
    }
}

void ModeChooser::paint(juce::Graphics& g) {
    g.fillAll(juce::Colour(kBackground));

    g.setColour(juce::Colour(0xffe0e0e0));
    g.setFont(juce::Font(16.5f, juce::Font::bold));
    paintFittedText(g, *this, titleText(), element(0, 28), juce::Justification::centredLeft, 1, 0.8f);

    g.setColour(juce::Colour(0xff9a9a9a));
    g.setFont(juce::Font(14.5f, juce::Font::plain));
    paintText(g, *this, "You can switch any time with the tabs at the top.", element(28, 20),
              juce::Justification::centredLeft, true);

    drawCard(g, cardBounds(0), 0);
    drawCard(g, cardBounds(1), 1);

    g.setColour(juce::Colour(kAccent));
    g.setFont(juce::Font(14.5f, juce::Font::plain));
    paintText(g, *this, guideLinkText(), element(kLinkTop, kLinkHeight), juce::Justification::centredLeft, true);
}

void ModeChooser::drawCard(juce::Graphics& g, juce::Rectangle<int> card, int index) {
    const bool selected = index == selectedMode;
    const auto area = card.toFloat();
    juce::Colour background(selected ? kSelectedCard : kCard);
    // Applied on top of the selected or plain colour, so a card can show as both selected and
    // hovered.
    if (index == hoveredCard) {
        background = background.brighter(0.08f);
    }
    g.setColour(background);
    g.fillRoundedRectangle(area, 9.0f);
    g.setColour(juce::Colour(selected ? kAccent : 0xff3a3a3a));
    // The inset of half a pixel keeps nearly all of the 1.2 px outline within the card's bounds.
    g.drawRoundedRectangle(area.getX() + 0.5f, area.getY() + 0.5f, area.getWidth() - 1.0f, area.getHeight() - 1.0f,
                           9.0f, 1.2f);

    const int x = card.getX();
    const int y = card.getY();
    const int h = card.getHeight();
    g.setColour(juce::Colour(0xff444444));
    // The ring and the icon share a centre at x + 32, y + 34: 14 + 36 / 2 and 23 + 18 / 2 across,
    // 16 + 36 / 2 and 25 + 18 / 2 down. Move or resize them together.
    g.drawEllipse(static_cast<float>(x + 14), static_cast<float>(y + 16), 36.0f, 36.0f, 1.2f);
    const bool record = index == 0;
    drawModeIcon(g, record ? "record" : "live",
                 juce::Rectangle<float>(static_cast<float>(x + 23), static_cast<float>(y + 25), 18.0f, 18.0f),
                 juce::Colour(record ? kRecordIcon : kAccent), 1.6f);

    const int textX = x + 64;
    // 78 is the text's 64 px offset plus a 14 px right margin.
    const int width = juce::jmax(card.getWidth() - 78, 0);
    const int titleHeight = juce::jmax(juce::jmin(h - 12, 24), 0);
    g.setColour(juce::Colours::white);
    g.setFont(juce::Font(16.5f, juce::Font::bold));
    paintText(g, *this, record ? "Record a clip" : "Stream live to track", textX, y + 12, width, titleHeight,
              juce::Justification::centredLeft, true);

    const int descriptionTop = y + 12 + titleHeight;
    // A full card of 150 px leaves 114 px under the title, so the description gets its whole 66
    // px, enough for three lines of 22. A card cut to 80 px leaves 44.
    const int descriptionHeight = juce::jlimit(0, 66, y + h - descriptionTop);
    const juce::String description =
        record ? juce::String("Record what's playing right here, then drag the finished clip onto any track. Good for "
                              "samples, voice notes and calls.")
               : "Everything you chose streams live to your track. Record it with " + hostName +
                     "'s own Record button, in time with your session.";
    g.setColour(juce::Colour(0xffc8c8c8));
    g.setFont(juce::Font(14.5f, juce::Font::plain));
    paintFittedText(g, *this, description, textX, descriptionTop, width, descriptionHeight,
                    juce::Justification::topLeft, 3, 0.9f);

    const juce::String badge = (record ? "No setup in " : "One-time routing in ") + hostName;
    const juce::Font badgeFont(13.5f, juce::Font::bold);
    // The measured text plus 9 px on each side; a radius of half the 24 px height makes the ends
    // semicircles.
    const int pillWidth = static_cast<int>(badgeFont.getStringWidthFloat(badge)) + 18;
    const juce::Rectangle<int> pill(textX, descriptionTop + descriptionHeight + 4, pillWidth, 24);
    g.setColour(juce::Colours::white.withAlpha(0.07f));
    g.fillRoundedRectangle(pill.toFloat(), 12.0f);
    g.setColour(juce::Colour(0xffc8c8c8));
    g.setFont(badgeFont);
    paintText(g, *this, badge, pill, juce::Justification::centred, true);
}

} // namespace quavermint
