/*
 * Paints the input section's controls and turns mouse presses into callbacks. Apart from the
 * fader, a control takes what it shows in its constructor and nothing here changes it later: a
 * press only calls the owner's callback, and the drawing stays as it was. The fader keeps its own
 * level, updates it from the pointer and then reports it. Hover and drag flags affect drawing
 * only, so each change of one is followed by a repaint. Positions are worked out from the current
 * size when painting, except the permission button's, which resized sets.
 */
#include "app/picker/PickerInputPieces.h"

#include "app/picker/DeviceDescription.h"
#include "app/picker/FaderLaw.h"
#include "app/picker/PaintedTexts.h"
#include "app/picker/PickerColours.h"
#include "app/picker/PickerPaint.h"

#include <algorithm>

using namespace quavermint::picker;

namespace {

constexpr std::uint32_t kAmber = 0xffe8a33d;
constexpr std::uint32_t kSurface = 0xff1e1e1e;

// The name sits at the bottom of the upper half and the description at the top of the lower half,
// so the two lines meet in the middle at any height. Both the picker and the list rows draw
// through here, which keeps their text alike.
void paintDeviceLines(juce::Graphics& g, juce::Component& painter, const InputDevice& device, juce::Colour nameColour,
                      int left, int width, int height) {
    const int middle = height / 2;
    g.setColour(nameColour);
    g.setFont(pickerFont(15.0f));
    paintText(g, painter, utf8(device.name), juce::Rectangle<int>(left, 0, width, middle),
              juce::Justification::bottomLeft, true, TextCut::ellipsis);
    g.setColour(argb(isCallQuality(device) ? kAmber : kGrey));
    g.setFont(pickerFont(13.0f));
    // The lower box takes the odd pixel: a height of 45 splits into 22 and 23. Unlike the name,
    // this line keeps TextCut::never, so a layout check expects it to fit whole.
    paintText(g, painter, utf8(describeDevice(device)), juce::Rectangle<int>(left, middle, width, height - middle),
              juce::Justification::topLeft, true);
}

} // namespace

// --- PermissionCard ----------------------------------------------------------------------------

SourcePickerView::PermissionCard::PermissionCard(bool isDenied, std::string name, std::function<void()> onPress)
    : denied(isDenied), appName(std::move(name)),
      button(denied ? "Open Settings" : "Allow access", argb(denied ? 0xff48484a : kAccent)) {
    // The button's label and colour are chosen from the member `denied`, which is already set by
    // then because it is declared before `button`. Keep that order.
    button.onClick = std::move(onPress);
    addAndMakeVisible(button);
}

juce::String SourcePickerView::PermissionCard::getMessage() const {
    if (denied) {
        return "Microphone access is off for " + utf8(appName) + ". Turn it on in the desktop's sound settings.";
    }
    return "Allow " + utf8(appName) + " to use your microphone and other inputs. The system asks once.";
}

// The visible card leaves 12 px free on the left and right of the component.
juce::Rectangle<int> SourcePickerView::PermissionCard::card() const {
    return {12, 0, getWidth() - 24, getHeight()};
}

// The button ends 12 px inside the card. At a width of 400 with access denied it spans 252 to 376,
// and the card ends at 388.
void SourcePickerView::PermissionCard::resized() {
    const int width = denied ? 124 : 116;
    button.setBounds(getWidth() - 24 - width, (getHeight() - 32) / 2, width, 32);
}

void SourcePickerView::PermissionCard::paint(juce::Graphics& g) {
    const auto box = card().toFloat();
    if (denied) {
        g.setColour(argb(0xff3a2a12));
        g.fillRoundedRectangle(box, 9.0f);
        g.setColour(argb(0xff5c4419));
        // A stroke is centred on its path, so moving the path in by half a pixel keeps the 1 px
        // outline inside the filled box.
        g.drawRoundedRectangle(box.reduced(0.5f), 9.0f, 1.0f);
    } else {
        g.setColour(argb(kSurface));
        g.fillRoundedRectangle(box, 9.0f);
    }
    // The text runs up to 12 px before the button, so resized must have placed the button first.
    // In the 400 px example that leaves 26 to 240.
    const int textLeft = card().getX() + 14;
    const int textRight = button.getX() - 12;
    g.setColour(argb(denied ? 0xffe6d2ae : kGrey));
    g.setFont(pickerFont(14.0f));
    // A minimum scale of 1 forbids squeezing the letters; the message may only break into up to
    // three lines.
    paintFittedText(g, *this, getMessage(),
                    juce::Rectangle<int>(textLeft, 0, std::max(0, textRight - textLeft), getHeight()),
                    juce::Justification::centredLeft, 3, 1.0f);
}

// --- DevicePicker ------------------------------------------------------------------------------

SourcePickerView::DevicePicker::DevicePicker(std::optional<InputDevice> shown, bool isOpen, bool isEnabled,
                                             std::function<void()> click)
    : device(std::move(shown)), open(isOpen), enabled(isEnabled), onClick(std::move(click)) {
    // `enabled` is this class's own flag, not JUCE's component state, so mouse events still arrive
    // when it is false and the handlers have to test it themselves.
    setMouseCursor(enabled ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    setAlpha(enabled ? 1.0f : 0.45f);
}

void SourcePickerView::DevicePicker::paint(juce::Graphics& g) {
    const juce::Rectangle<float> box(12.0f, 0.0f, static_cast<float>(getWidth()) - 24.0f,
                                     static_cast<float>(getHeight()));
    g.setColour(argb(hover ? 0xff222225 : kSurface));
    g.fillRoundedRectangle(box, 9.0f);
    g.setColour(open ? argb(kAccent).withAlpha(0.7f) : argb(0xff3a3a3a));
    g.drawRoundedRectangle(box.reduced(0.5f), 9.0f, 1.0f);

    const float cx = static_cast<float>(getWidth()) - 32.0f;
    const float cy = static_cast<float>(getHeight()) / 2.0f;
    // y grows downwards, so the sign turns the chevron: closed, its tip lies 2.5 px below the
    // centre and points down; open, it lies 2.5 px above and points up.
    const float tipDy = open ? -2.5f : 2.5f;
    drawPolyline(g, {cx - 5.0f, cy - tipDy}, {cx, cy + tipDy}, {cx + 5.0f, cy - tipDy}, argb(kGrey), 1.6f);

    const int left = 12 + 14;
    // The chevron's left end is at width - 37, which leaves 13 px between it and the text.
    const int right = getWidth() - 50;
    // Returning here is what makes it valid to dereference `device` below.
    if (!device) {
        g.setColour(argb(kDim));
        g.setFont(pickerFont(15.0f));
        paintText(g, *this, "Choose a device", juce::Rectangle<int>(left, 0, std::max(0, right - left), getHeight()),
                  juce::Justification::centredLeft, true);
        return;
    }
    drawDeviceGlyph(g, *device, argb(kBright).withAlpha(0.9f),
                    juce::Rectangle<float>(static_cast<float>(left), cy - 11.0f, 22.0f, 22.0f));
    // The text starts at 60, after the glyph and a 12 px gap; at a width of 400 it gets 290 px.
    const int textLeft = left + 22 + 12;
    paintDeviceLines(g, *this, *device, argb(kBright), textLeft, std::max(0, right - textLeft), getHeight());
}

void SourcePickerView::DevicePicker::mouseDown(const juce::MouseEvent&) {
    if (enabled && onClick) {
        onClick();
    }
}

void SourcePickerView::DevicePicker::mouseEnter(const juce::MouseEvent&) {
    if (enabled) {
        hover = true;
        repaint();
    }
}

void SourcePickerView::DevicePicker::mouseExit(const juce::MouseEvent&) {
    // Cleared without testing `enabled`, since hover can only have been set on an enabled picker.
    hover = false;
    repaint();
}

// --- DeviceRow ---------------------------------------------------------------------------------

SourcePickerView::DeviceRow::DeviceRow(InputDevice listed, bool isSelected, std::function<void()> click)
    : device(std::move(listed)), selected(isSelected), onClick(std::move(click)) {
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
}

void SourcePickerView::DeviceRow::paint(juce::Graphics& g) {
    const float w = static_cast<float>(getWidth());
    const float h = static_cast<float>(getHeight());
    // Selection wins over hover, so a selected row looks the same with the pointer on it.
    if (selected) {
        g.setColour(argb(kAccent).withAlpha(0.14f));
        g.fillRoundedRectangle(12.0f, 1.0f, w - 24.0f, h - 2.0f, 8.0f);
    } else if (hover) {
        g.setColour(juce::Colours::white.withAlpha(0.05f));
        g.fillRoundedRectangle(12.0f, 1.0f, w - 24.0f, h - 2.0f, 8.0f);
    }
    const float cy = h / 2.0f;
    const float markLeft = 24.0f;
    if (selected) {
        g.setColour(argb(kAccent));
        g.fillEllipse(markLeft, cy - 9.0f, 18.0f, 18.0f);
        g.setColour(juce::Colours::white);
        // Subtracting half the dot's 6.5 px from the disc's centre puts both centres at x = 33.
        g.fillEllipse(markLeft + 9.0f - 3.25f, cy - 3.25f, 6.5f, 6.5f);
    } else {
        g.setColour(argb(0xff555555));
        // The inset is half the stroke: 16.5 plus 1.5 makes the ring 18 px across, as large as the
        // filled disc, so the mark keeps its size when selected.
        g.drawEllipse(markLeft + 0.75f, cy - 8.25f, 16.5f, 16.5f, 1.5f);
    }
    const float glyphLeft = markLeft + 18.0f + 10.0f;
    drawDeviceGlyph(g, device, argb(selected ? kBright : kDim).withAlpha(0.9f),
                    juce::Rectangle<float>(glyphLeft, cy - 11.0f, 22.0f, 22.0f));
    // glyphLeft is 52, so the text starts at 86; it stops 24 px before the right edge.
    const int textLeft = static_cast<int>(glyphLeft) + 22 + 12;
    paintDeviceLines(g, *this, device, argb(selected ? kBright : 0xffdcdce1), textLeft, std::max(0, getWidth() - 24 - textLeft),
                     getHeight());
}

void SourcePickerView::DeviceRow::mouseDown(const juce::MouseEvent&) {
    if (onClick) {
        onClick();
    }
}

void SourcePickerView::DeviceRow::mouseEnter(const juce::MouseEvent&) {
    hover = true;
    repaint();
}

void SourcePickerView::DeviceRow::mouseExit(const juce::MouseEvent&) {
    hover = false;
    repaint();
}

// --- LevelRow ----------------------------------------------------------------------------------

SourcePickerView::LevelRow::LevelRow(float initial, std::function<void(float)> levelChanged,
                                     std::function<void(bool)> drag)
    : level(std::clamp(initial, 0.0f, 1.0f)), onLevel(std::move(levelChanged)), onDrag(std::move(drag)) {
    // The starting level has been clamped to 0..1 by now: 1.4 would start as 1.
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
}

// Painting and pointer handling both take their geometry from here, so the drawn fader and the x
// that sets it cannot drift apart when the row is resized.
LevelRowLayout SourcePickerView::LevelRow::layout() const {
    return layoutLevelRow(Box{0, 0, getWidth(), getHeight()});
}

// gainLabel may give an empty string; the row then shows 0.0 rather than a blank.
juce::String SourcePickerView::LevelRow::valueText() const {
    const std::string label = gainLabel(level);
    return label.empty() ? juce::String("0.0") : utf8(label);
}

// Turns an x in the row's own coordinates into a fader position and that into a gain. The level is
// stored before onLevel runs, so a callback that reads getLevel sees the new value. It reports on
// every call, even when the level has not changed.
void SourcePickerView::LevelRow::setFromX(float x) {
    level = posToGain(layout().fader.positionAt(x));
    repaint();
    if (onLevel) {
        onLevel(level);
    }
}

void SourcePickerView::LevelRow::paint(juce::Graphics& g) {
    const auto parts = layout();
    g.setColour(argb(kBright));
    g.setFont(pickerFont(15.0f));
    paintText(g, *this, "Level in the mix", toRect(parts.title), juce::Justification::centredLeft, true);
    drawFader(g, parts.fader, parts.centreY, level, dragging);
    g.setColour(argb(0xffdcdce1));
    g.setFont(pickerFont(13.0f));
    paintText(g, *this, valueText(), toRect(parts.value), juce::Justification::centredRight, false);
}

// onDrag(true) goes out before the first level, so the owner knows a drag has begun when that
// level arrives. A press without movement also counts as a drag.
void SourcePickerView::LevelRow::mouseDown(const juce::MouseEvent& event) {
    dragging = true;
    if (onDrag) {
        onDrag(true);
    }
    setFromX(event.position.x);
}

void SourcePickerView::LevelRow::mouseDrag(const juce::MouseEvent& event) {
    setFromX(event.position.x);
}

// The level is not read again here; the last press or drag event has set it. The flag is cleared
// before onDrag(false), so the callback finds the row at rest.
void SourcePickerView::LevelRow::mouseUp(const juce::MouseEvent&) {
    dragging = false;
    repaint();
    if (onDrag) {
        onDrag(false);
    }
}

// JUCE calls this after the second click's mouseUp, so the reset replaces the level that the
// second press set, and it reaches onLevel after onDrag(false), outside a drag.
void SourcePickerView::LevelRow::mouseDoubleClick(const juce::MouseEvent&) {
    level = 1.0f;
    repaint();
    if (onLevel) {
        onLevel(1.0f);
    }
}

// --- CheckOption -------------------------------------------------------------------------------

SourcePickerView::CheckOption::CheckOption(std::string optionTitle, std::string optionSubtitle, bool isTicked,
                                           std::function<void()> click)
    : title(std::move(optionTitle)), subtitle(std::move(optionSubtitle)), ticked(isTicked), onClick(std::move(click)) {
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
}

void SourcePickerView::CheckOption::paint(juce::Graphics& g) {
    if (hover) {
        g.setColour(juce::Colours::white.withAlpha(0.04f));
        g.fillRoundedRectangle(8.0f, 0.0f, static_cast<float>(getWidth()) - 16.0f, static_cast<float>(getHeight()),
                               8.0f);
    }
    const juce::Rectangle<float> box(14.0f, 9.0f, 18.0f, 18.0f);
    if (ticked) {
        g.setColour(argb(kAccent));
        g.fillRoundedRectangle(box, 5.0f);
        drawCheckMark(g, box, juce::Colours::white, 2.0f);
    } else {
        g.setColour(argb(hover ? 0xff6e6e73 : 0xff5a5a5e));
        g.drawRoundedRectangle(box.withSizeKeepingCentre(17.0f, 17.0f), 5.0f, 1.5f);
    }
    const int textLeft = 14 + 18 + 12;
    // At a width of 300 the text gets 242 px, from 44 to 286; a very narrow row gives zero, not a
    // negative width.
    const int textWidth = std::max(0, getWidth() - textLeft - 14);
    g.setColour(argb(kBright));
    g.setFont(pickerFont(15.0f));
    paintText(g, *this, utf8(title), juce::Rectangle<int>(textLeft, 6, textWidth, 20), juce::Justification::centredLeft,
              true);
    g.setColour(argb(kGrey));
    g.setFont(pickerFont(13.0f));
    // The vertical offsets are fixed: the subtitle follows the title directly and ends at 44, so a
    // lower row would cut it off.
    paintText(g, *this, utf8(subtitle), juce::Rectangle<int>(textLeft, 26, textWidth, 18),
              juce::Justification::centredLeft, true);
}

// `ticked` is not flipped here; the owner decides what the click means.
void SourcePickerView::CheckOption::mouseDown(const juce::MouseEvent&) {
    if (onClick) {
        onClick();
    }
}

void SourcePickerView::CheckOption::mouseEnter(const juce::MouseEvent&) {
    hover = true;
    repaint();
}

void SourcePickerView::CheckOption::mouseExit(const juce::MouseEvent&) {
    hover = false;
    repaint();
}
