/*
 * Holds the drawing code for the editor's tabs, settings switches, tooltips and menus. The looks
 * keep no state of their own between paints: a tab or switch passes its extra texts and colours as
 * component properties, which are read again at every paint. For the switches, drawing and layout
 * share rowSwitchHintLines(), so that the height reserved for a row matches the lines painted in
 * it.
 */
#include "app/vst/editor/EditorLooks.h"

#include "app/picker/PaintedTexts.h"
#include "app/vst/editor/ModeIcon.h"

using quavermint::picker::paintText;
using quavermint::picker::paintFittedText;

namespace quavermint {

SegmentLnf::~SegmentLnf() = default;

// Selection wins over hover, and a tab that is neither paints nothing, so what lies behind it
// shows through. The area is drawn in by 1 px on each side, which leaves a gap between
// neighbouring fills.
void SegmentLnf::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&, bool highlighted,
                                      bool) {
    const auto area = button.getLocalBounds().reduced(1).toFloat();
    if (button.getToggleState()) {
        g.setColour(juce::Colour(kSelectedFill));
    } else if (highlighted) {
        g.setColour(juce::Colour(kHoverFill));
    } else {
        return;
    }
    g.fillRoundedRectangle(area, 6.0f);
}

// Draws either one centred line or, with a subtitle, an optional icon beside two lines of text. A
// disabled tab uses the same grey for all its parts, whether selected or not.
void SegmentLnf::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool) {
    const bool enabled = button.isEnabled();
    const bool on = button.getToggleState();
    const juce::Colour textColour(!enabled ? kDisabled : on ? kSelectedText : kText);
    const auto& properties = button.getProperties();
    const juce::String sub = properties["sub"].toString();
    const int w = button.getWidth();
    const int h = button.getHeight();

    g.setColour(textColour);
    if (sub.isEmpty()) {
        g.setFont(juce::Font(13.5f, juce::Font::bold));
        paintText(g, button, button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, true);
        return;
    }

    // The words start with 14 px of padding at either side; the icon, when drawn, then moves them
    // right and narrows their column.
    int textX = 14;
    int textWidth = juce::jmax(w - 28, 0);
    const juce::String icon = properties["icon"].toString();
    // A narrow tab keeps its words whole and leaves out the icon instead.
    const int wordsWidth = juce::jmax(juce::Font(14.5f, juce::Font::bold).getStringWidth(button.getButtonText()),
                                      juce::Font(13.5f, juce::Font::plain).getStringWidth(sub)) + 1;
    // The 22 px icon and its 14 px gap must fit beside the wider of the two texts. A 200 px tab
    // has 172 px inside the padding, so the icon is drawn only if the words need at most 136; they
    // then start at x = 50 in a column of exactly 136.
    if (icon.isNotEmpty() && textWidth - 22 - 14 >= wordsWidth) {
        const int iconSize = juce::jmin(textWidth, 22);
        // The property is read as a 64-bit integer and then cut to 32 bits, because an opaque ARGB
        // value such as 0xff0a84ff is too large for a signed int. Without the property the value
        // is 0, a fully transparent colour.
        const juce::Colour iconColour = !enabled ? juce::Colour(kDisabled)
                                        : on     ? juce::Colour(static_cast<juce::uint32>(
                                                   static_cast<juce::int64>(properties["iconColour"])))
                                                 : juce::Colour(kDimmed);
        const juce::Rectangle<float> square(static_cast<float>(14 + (iconSize - 22) / 2),
                                            static_cast<float>((h - 22) / 2), 22.0f, 22.0f);
        drawModeIcon(g, icon, square, iconColour, 1.7f);
        const int afterIcon = textWidth - iconSize;
        const int gap = juce::jmin(afterIcon, 14);
        textX += iconSize + gap;
        textWidth = afterIcon - gap;
    }

    g.setColour(textColour);
    // The title sits on the bottom of the upper half and the subtitle hangs from the top of the
    // lower half. In a 48 px tab the title's box ends at 23 and the subtitle's runs from 26 to 48.
    g.setFont(juce::Font(14.5f, juce::Font::bold));
    paintFittedText(g, button, button.getButtonText(), textX, 0, textWidth, juce::jmax(h / 2, 1) - 1,
                    juce::Justification::bottomLeft, 1, 0.9f);

    g.setColour(juce::Colour(!enabled ? kDisabled : on ? kSelectedSubtitle : kDimmed));
    g.setFont(juce::Font(13.5f, juce::Font::plain));
    paintFittedText(g, button, sub, textX, h / 2 + 2, textWidth, juce::jmax(h - h / 2 - 2, 0),
                    juce::Justification::topLeft, 1, 0.9f);
}

RowSwitchLnf::~RowSwitchLnf() = default;

// Draws the track against the right edge, then the text in the column left of it. The height of
// the row is not decided here but is expected to come from rowSwitchHeight().
void RowSwitchLnf::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool) {
    const int w = button.getWidth();
    const int h = button.getHeight();
    const bool on = button.getToggleState();

    const juce::Rectangle<float> track(static_cast<float>(w - 34), static_cast<float>(h / 2 - 10), 34.0f, 20.0f);
    g.setColour(juce::Colour(on ? kTrackOn : highlighted ? kTrackHover : kTrackOff));
    g.fillRoundedRectangle(track, 10.0f);
    g.setColour(juce::Colours::white);
    // The 14 px knob keeps 3 px from the end of the track on either side: 3 when off, and 34 - 14
    // - 3 = 17 when on.
    g.fillEllipse(track.getX() + (on ? 17.0f : 3.0f), track.getY() + 3.0f, 14.0f, 14.0f);

    // The 46 px are the 34 px track and a 12 px gap. rowSwitchHeight() subtracts the same number,
    // and the two must stay equal or a hint could wrap in a row laid out for one line.
    const int textWidth = juce::jmax(w - 46, 0);
    const juce::String hint = button.getProperties()["hint"].toString();
    g.setColour(button.findColour(juce::ToggleButton::textColourId));
    g.setFont(juce::Font(14.5f, juce::Font::plain));
    if (hint.isEmpty()) {
        paintText(g, button, button.getButtonText(), 0, 0, textWidth, h, juce::Justification::centredLeft, true);
        return;
    }
    // The title above the hint, the pair centred in the row; a hint longer than the row's text
    // width takes a second line (the row is laid out taller for it, rowSwitchHeight).
    const int hintLines = rowSwitchHintLines(hint, textWidth);
    const int block = 20 + 1 + 18 * hintLines;
    const int top = (h - block) / 2;
    paintText(g, button, button.getButtonText(), 0, top, textWidth, 20, juce::Justification::centredLeft, true);
    g.setColour(juce::Colour(kHint));
    g.setFont(juce::Font(13.5f, juce::Font::plain));
    if (hintLines == 1) {
        paintText(g, button, hint, 0, top + 21, textWidth, 18, juce::Justification::centredLeft, true);
        return;
    }
    // An AttributedString carries its own font and colour, so both are given again here rather
    // than taken from the graphics context.
    juce::AttributedString wrapped;
    wrapped.append(hint, juce::Font(13.5f, juce::Font::plain), juce::Colour(kHint));
    wrapped.setJustification(juce::Justification::topLeft);
    picker::paintTextLayout(g, button, wrapped,
                    juce::Rectangle<float>(0.0f, static_cast<float>(top + 21), static_cast<float>(textWidth),
                                           static_cast<float>(18 * hintLines)));
}

// Measures with the font in which drawToggleButton() paints the hint, so a change of font has to
// be made in both. A hint exactly as wide as the column still counts as one line, and the answer
// never exceeds 2.
int rowSwitchHintLines(const juce::String& hint, int textWidth) {
    if (hint.isEmpty()) {
        return 0;
    }
    return juce::Font(13.5f, juce::Font::plain).getStringWidthFloat(hint) <= static_cast<float>(textWidth) ? 1 : 2;
}

// A row without a hint or with a one-line hint is 52 px high, and a second line adds 18 for 70.
// The hint property has to be set before the row is laid out, since it is read here.
int rowSwitchHeight(const juce::ToggleButton& button, int width) {
    const int lines = rowSwitchHintLines(button.getProperties()["hint"].toString(), juce::jmax(width - 46, 0));
    return lines > 1 ? 52 + 18 * (lines - 1) : 52;
}

TooltipLookAndFeel::~TooltipLookAndFeel() = default;

// The colours are looked up on this look itself, so they have to be set on it and not on the
// tooltip window. The text keeps 6 px from the sides and 4 px from the top and bottom, with sizes
// held at zero for a tiny box.
void TooltipLookAndFeel::drawTooltip(juce::Graphics& g, const juce::String& text, int width, int height) {
    g.fillAll(findColour(juce::TooltipWindow::backgroundColourId));
    g.setColour(findColour(juce::TooltipWindow::outlineColourId));
    g.drawRect(0, 0, width, height, 1);
    g.setColour(findColour(juce::TooltipWindow::textColourId));
    g.setFont(juce::Font(13.5f, juce::Font::plain));
    g.drawFittedText(text, 6, 4, juce::jmax(width - 12, 0), juce::jmax(height - 8, 0),
                     juce::Justification::centredLeft, 10);
}

// The inherited drawing code looks up these colour ids, so setting them here restyles the menus
// without overriding any drawing method.
MenuLnf::MenuLnf() {
    setColour(juce::PopupMenu::backgroundColourId, juce::Colour(0xff2a2a2a));
    setColour(juce::PopupMenu::textColourId, juce::Colour(0xffe8e8e8));
    setColour(juce::PopupMenu::headerTextColourId, juce::Colour(0xff9a9a9a));
    setColour(juce::PopupMenu::highlightedBackgroundColourId, juce::Colour(0xff3d7fd6));
    setColour(juce::PopupMenu::highlightedTextColourId, juce::Colour(0xffffffff));
}

MenuLnf::~MenuLnf() = default;

// The base class both measures and draws menu items with this font, so a larger one also widens
// the menu.
juce::Font MenuLnf::getPopupMenuFont() {
    return juce::Font(14.5f, juce::Font::plain);
}

} // namespace quavermint
