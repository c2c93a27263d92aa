/*
 * Sets a dark palette and paints two things itself: toggles as switches and the message box with
 * its icon and text. drawAlertBox paints outline, background and icon, then lays the title and
 * message out again from the AlertWindow itself, taking only the height from the layout JUCE hands
 * in. Both drawing methods send their text through the picker's paint helpers. The toggle's
 * drawing and toggleWidthToShow depend on the same font and switch spacing, so they must change
 * together.
 */
#include "app/tray/panel/QuavermintLookAndFeel.h"

#include "app/picker/PaintedTexts.h"

#include <algorithm>
#include <cmath>

using quavermint::picker::paintText;
using quavermint::picker::paintTextLayout;

namespace {

constexpr float kToggleTextFont = 14.0f;
constexpr int kToggleSwitchSpace = 48 + 1; // the switch, its margins and the pixel a line may run over
constexpr float kAlertCorner = 4.0f;
constexpr int kAlertTextMargin = 20; // right of the text, and left of it without an icon
const juce::Colour kWarningAmber(0xffff9800);
const juce::Colour kInfoBlue(0xff0a84ff);

// Every type except the warning gets the blue disc, with "?" for a question and "i" otherwise.
// Sizes follow the area: at 36 pixels the mark's font is 21.6 high.
void drawAlertIcon(juce::Graphics& g, juce::MessageBoxIconType type, juce::Rectangle<float> area) {
    juce::Path shape;
    juce::Colour fill = kInfoBlue;
    juce::Colour mark = juce::Colours::white;
    juce::String character = type == juce::MessageBoxIconType::QuestionIcon ? "?" : "i";
    auto markArea = area;
    if (type == juce::MessageBoxIconType::WarningIcon) {
        shape.addTriangle(area.getCentreX(), area.getY(), area.getRight(), area.getBottom(), area.getX(),
                          area.getBottom());
        shape = shape.createPathWithRoundedCorners(4.0f);
        fill = kWarningAmber;
        mark = juce::Colour(0xff1e1e1e);
        character = "!";
        // A triangle is narrow at its top, so the mark is centred in the lower 70 per cent: for a
        // 36-pixel icon the top 10.8 pixels are left out.
        markArea = area.withTrimmedTop(area.getHeight() * 0.3f);
    } else {
        shape.addEllipse(area);
    }
    g.setColour(fill);
    g.fillPath(shape);
    juce::GlyphArrangement glyphs;
    glyphs.addFittedText(juce::Font(area.getHeight() * 0.6f, juce::Font::bold), character, markArea.getX(),
                         markArea.getY(), markArea.getWidth(), markArea.getHeight(), juce::Justification::centred, 1);
    juce::Path glyph;
    glyphs.createPath(glyph);
    g.setColour(mark);
    g.fillPath(glyph);
}

// The box's message: JUCE keeps it to itself and gives it out only within the box's description,
// which it sets to the title, ". " and the message.
juce::String alertMessage(const juce::AlertWindow& alert) {
    // The prefix is matched against the box's name, so a title that itself contains ". " is still
    // cut in the right place. A description that doesn't start this way gives an empty string, and
    // alertText then shows the title alone.
    const juce::String description = alert.getDescription();
    const juce::String prefix = alert.getName() + ". ";
    return description.startsWith(prefix) ? description.substring(prefix.length()) : juce::String();
}

// The box's title and message, as juce::AlertWindow lays them out.
juce::AttributedString alertText(juce::LookAndFeel& look, juce::AlertWindow& alert) {
    juce::AttributedString text;
    text.append(alert.getName(), look.getAlertWindowTitleFont());
    if (const auto message = alertMessage(alert); message.isNotEmpty()) {
        text.append("\n\n" + message, look.getAlertWindowMessageFont());
    }
    // Set after both appends, because the colour applies to the text present at the time of the
    // call.
    text.setColour(alert.findColour(juce::AlertWindow::textColourId));
    text.setJustification(alert.getAlertType() == juce::MessageBoxIconType::NoIcon ? juce::Justification::centredTop
                                                                                    : juce::Justification::topLeft);
    return text;
}

} // namespace

// The base class's dark scheme is the starting point; a colour id not set here keeps the value
// from that scheme.
QuavermintLookAndFeel::QuavermintLookAndFeel() : juce::LookAndFeel_V4(juce::LookAndFeel_V4::getDarkColourScheme()) {
    setColour(juce::ResizableWindow::backgroundColourId, juce::Colour(0xff1e1e1e));
    setColour(juce::Label::textColourId, juce::Colour(0xffe0e0e0));
    setColour(juce::TextButton::buttonColourId, juce::Colour(0xff2a2a2a));
    setColour(juce::TextButton::textColourOffId, juce::Colour(0xffe0e0e0));
    setColour(juce::ComboBox::backgroundColourId, juce::Colour(0xff2a2a2a));
    setColour(juce::ComboBox::textColourId, juce::Colour(0xffe0e0e0));
    setColour(juce::ComboBox::outlineColourId, juce::Colour(0xff3a3a3a));
    setColour(juce::PopupMenu::backgroundColourId, juce::Colour(0xff2a2a2a));
    setColour(juce::PopupMenu::textColourId, juce::Colour(0xffe0e0e0));
    setColour(juce::PopupMenu::highlightedBackgroundColourId, juce::Colour(0xff0a84ff));
    setColour(juce::PopupMenu::highlightedTextColourId, juce::Colours::white);
}

// The text width is rounded up before the switch space is added: text 100.3 wide asks for 101 + 49
// = 150, and drawToggleButton then leaves it 150 - 48 = 102.
int QuavermintLookAndFeel::toggleWidthToShow(const juce::String& text) {
    return static_cast<int>(std::ceil(juce::Font(kToggleTextFont).getStringWidthFloat(text))) + kToggleSwitchSpace;
}

void QuavermintLookAndFeel::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool, bool) {
    const auto bounds = button.getLocalBounds().toFloat();
    const bool on = button.getToggleState();
    // The track ends 4 pixels short of the right edge and is centred vertically. Its 18-pixel knob
    // starts 2 pixels in when off and 20 when on, which leaves the same 2-pixel gap at either end
    // of the 40.
    const juce::Rectangle<float> track(bounds.getX() + bounds.getWidth() - 44.0f, bounds.getY() + bounds.getHeight() / 2.0f - 11.0f,
                                       40.0f, 22.0f);
    g.setColour(juce::Colour(on ? 0xff0a84ffu : 0xff555555u));
    g.fillRoundedRectangle(track, 11.0f);
    g.setColour(juce::Colours::white);
    g.fillEllipse(track.getX() + (on ? 20.0f : 2.0f), track.getY() + 2.0f, 18.0f, 18.0f);

    // A button 200 wide has its track at 156 and so 152 pixels of text. One narrower than 48 gets
    // zero width instead of a negative one.
    const float textWidth = std::max(0.0f, track.getX() - 4.0f - bounds.getX());
    g.setColour(juce::Colour(0xffe0e0e0));
    g.setFont(juce::Font(kToggleTextFont));
    paintText(g, button, button.getButtonText(),
              juce::Rectangle<float>(bounds.getX(), bounds.getY(), textWidth, bounds.getHeight()).toNearestInt(),
              juce::Justification::centredLeft, true);
}

juce::Rectangle<float> QuavermintLookAndFeel::alertIconArea(juce::Rectangle<int> bounds) {
    // For bounds starting at x 1 the icon starts at 1 + (80 - 36) / 2 = 23 and ends at 59, clear
    // of the text that begins at 81.
    const float size = static_cast<float>(kAlertIconSize);
    return {static_cast<float>(bounds.getX()) + (static_cast<float>(kAlertIconColumn) - size) / 2.0f,
            static_cast<float>(bounds.getY() + kAlertTextTop), size, size};
}

void QuavermintLookAndFeel::drawAlertBox(juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>&,
                                         juce::TextLayout& textLayout) {
    // The stroke is 2 wide and centred on the box's edge, so only its inner pixel falls inside the
    // component; the background, reduced by 1, is filled after it and leaves that pixel showing.
    g.setColour(alert.findColour(juce::AlertWindow::outlineColourId));
    g.drawRoundedRectangle(alert.getLocalBounds().toFloat(), kAlertCorner, 2.0f);
    const auto bounds = alert.getLocalBounds().reduced(1);
    g.setColour(alert.findColour(juce::AlertWindow::backgroundColourId));
    g.fillRoundedRectangle(bounds.toFloat(), kAlertCorner);

    const bool withIcon = alert.getAlertType() != juce::MessageBoxIconType::NoIcon;
    if (withIcon) {
        drawAlertIcon(g, alert.getAlertType(), alertIconArea(bounds));
    }
    // JUCE sized the box for its own layout of the text (lines of balanced lengths, from the text's
    // top to where its first extra component goes); laid out to the whole column instead, the same
    // text takes no more lines.
    const int left = bounds.getX() + (withIcon ? kAlertIconColumn : kAlertTextMargin);
    const juce::Rectangle<float> area(static_cast<float>(left), static_cast<float>(kAlertTextTop),
                                      static_cast<float>(std::max(bounds.getRight() - kAlertTextMargin - left, 1)),
                                      std::ceil(textLayout.getHeight()) + 10.0f);
    paintTextLayout(g, alert, alertText(*this, alert), area);
}
