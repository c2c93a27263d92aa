/*
 * Paints one application's row and turns mouse input on it into choose and gain changes. Painting
 * and hit testing both compute the geometry afresh through layout(), so a click is judged against
 * the same parts that are drawn. A press either grabs the fader or flips the choice, never both. A
 * drag reports its start, then gain values, then its end, and the row updates its own state before
 * each report.
 */
#include "app/picker/PickerRow.h"

#include "app/picker/FaderLaw.h"
#include "app/picker/PaintedTexts.h"
#include "app/picker/PickerColours.h"
#include "app/picker/PickerPaint.h"

#include <algorithm>
#include <cmath>

using namespace quavermint::picker;

namespace {

constexpr float kNoteFontSize = 13.0f;

} // namespace

// The starting gain is clamped to 0..1. The icon is decoded once here; data that cannot be decoded
// leaves an invalid image, which paint skips.
SourcePickerView::Row::Row(const quavermint::AudioApp& app, bool isChosen, float initialGain,
                           std::function<void(bool)> toggle, std::function<void(float)> gainChanged,
                           std::function<void(bool)> drag, std::string note)
    : bundleId(app.bundleId), name(app.name), onToggle(std::move(toggle)), onGain(std::move(gainChanged)),
      onDrag(std::move(drag)), gain(std::clamp(initialGain, 0.0f, 1.0f)), chosen(isChosen), playing(app.playing),
      blockedNote(std::move(note)) {
    if (!app.iconPng.empty()) {
        icon = juce::ImageFileFormat::loadFrom(app.iconPng.data(), app.iconPng.size());
    }
    updateCursor();
}

void SourcePickerView::Row::setLocked(bool isLocked) {
    locked = isLocked;
    updateCursor();
    repaint();
}

void SourcePickerView::Row::advancePulse() {
    // The phase is in radians, so one full pulse takes about 25 calls (2 pi / 0.25).
    phase += 0.25f;
    repaint();
}

AppRowLayout SourcePickerView::Row::layout() const {
    AppRowShape shape;
    shape.locked = locked;
    // Only a chosen, unlocked and unblocked row gets a fader. The blocked note is measured in the
    // same font that paint uses, so the reserved width fits the text.
    shape.hasFader = chosen && !locked && !isBlocked();
    shape.blockedNoteWidth =
        isBlocked() ? juce::roundToInt(pickerFont(kNoteFontSize).getStringWidthFloat(utf8(blockedNote))) : 0;
    return layoutAppRow(Box{0, 0, getWidth(), getHeight()}, shape);
}

void SourcePickerView::Row::paint(juce::Graphics& g) {
    const auto parts = layout();
    const float w = static_cast<float>(getWidth());
    const float h = static_cast<float>(getHeight());
    if (chosen) {
        g.setColour(argb(kAccent).withAlpha(0.14f));
        g.fillRoundedRectangle(2.0f, 1.0f, w - 4.0f, h - 2.0f, 7.0f);
    } else if (hover) {
        g.setColour(juce::Colours::white.withAlpha(0.05f));
        g.fillRoundedRectangle(2.0f, 1.0f, w - 4.0f, h - 2.0f, 7.0f);
    }
    if (icon.isValid()) {
        g.drawImage(icon, toRect(parts.icon).toFloat(), juce::RectanglePlacement::centred);
    }
    // A blocked row that is still chosen keeps full opacity, because it can still be clicked to
    // remove it.
    const bool dimmed = isBlocked() && !chosen;
    const float opacity = dimmed ? 0.55f : 1.0f;
    g.setColour(argb(chosen ? 0xfff2f2f7 : 0xffdcdce1).withMultipliedAlpha(opacity));
    g.setFont(pickerFont(15.0f));
    paintText(g, *this, utf8(name), toRect(parts.name), juce::Justification::centredLeft, true, TextCut::ellipsis);

    if (isBlocked()) {
        // The note ends 10 px before the tick box, or at the right edge of the status area when
        // there is none: a tick box at x = 400 ends the note at 390.
        const int noteRight = parts.tick ? parts.tick->x - 10 : parts.status.x + parts.status.width;
        g.setColour(argb(0xffa3a3a9).withMultipliedAlpha(opacity));
        g.setFont(pickerFont(kNoteFontSize));
        paintText(g, *this, utf8(blockedNote), juce::Rectangle<int>(0, 0, noteRight, getHeight()),
                  juce::Justification::centredRight, true);
        // A blocked row that cannot be clicked ends here and shows no tick box. One that is chosen
        // and unlocked continues, but only its tick box is left to draw.
        if (dimmed || locked) {
            return;
        }
    }
    if (parts.fader) {
        drawFader(g, *parts.fader, parts.centreY, gain, dragging);
        const std::string label = gainLabel(gain);
        if (!label.empty()) {
            g.setColour(argb(0xffdcdce1));
            g.setFont(pickerFont(13.0f));
            paintText(g, *this, utf8(label), toRect(parts.gainLabel), juce::Justification::centredRight, false);
        }
    }
    if (playing && !isBlocked()) {
        // Maps the sine from -1..1 to an opacity of 0.45..1.0, so the dot never fades out
        // completely.
        const float alpha = (std::sin(phase) * 0.5f + 0.5f) * 0.55f + 0.45f;
        const float dotX = static_cast<float>(parts.status.x);
        g.setColour(argb(0xff32d74b).withAlpha(alpha));
        g.fillEllipse(dotX, parts.centreY - 3.0f, 6.0f, 6.0f);
        g.setColour(argb(0xffa3a3a9));
        g.setFont(pickerFont(13.0f));
        paintText(g, *this, "playing", juce::Rectangle<int>(parts.status.x + 11, 0, parts.status.width, getHeight()),
                  juce::Justification::centredLeft, false);
    }
    if (parts.tick) {
        const auto box = toRect(*parts.tick).toFloat();
        if (chosen) {
            g.setColour(argb(kAccent));
            g.fillRoundedRectangle(box, 5.0f);
            drawCheckMark(g, box, juce::Colours::white, 2.0f);
        } else {
            g.setColour(argb(hover ? 0xff6e6e73 : 0xff48484a));
            g.drawRoundedRectangle(box.withSizeKeepingCentre(16.0f, 16.0f), 5.0f, 1.4f);
        }
    }
}

void SourcePickerView::Row::mouseDown(const juce::MouseEvent& event) {
    const auto parts = layout();
    const float x = event.position.x;
    // The fader is tested before the toggle so that grabbing it cannot untick the row. The drag is
    // announced before the first gain, which lets the model hold back new lists from the start.
    // The press alone already moves the level to the clicked point.
    if (parts.grabsFader(x)) {
        dragging = true;
        if (onDrag) {
            onDrag(true);
        }
        setGainFromX(x);
        return;
    }
    if (locked || (isBlocked() && !chosen)) {
        return;
    }
    // The row flips itself at once, since the rebuilt rows may only arrive later from the message
    // queue. The callback comes last, after all the row's own work.
    chosen = !chosen;
    repaint();
    if (onToggle) {
        onToggle(chosen);
    }
}

void SourcePickerView::Row::mouseDrag(const juce::MouseEvent& event) {
    if (dragging) {
        setGainFromX(event.position.x);
    }
}

void SourcePickerView::Row::mouseUp(const juce::MouseEvent&) {
    if (!dragging) {
        return;
    }
    // The drag state is cleared before onDrag(false), which can make the model bring in a list
    // that arrived meanwhile.
    dragging = false;
    repaint();
    if (onDrag) {
        onDrag(false);
    }
}

void SourcePickerView::Row::mouseEnter(const juce::MouseEvent&) {
    if (locked || (isBlocked() && !chosen)) {
        return;
    }
    hover = true;
    repaint();
}

void SourcePickerView::Row::mouseExit(const juce::MouseEvent&) {
    hover = false;
    repaint();
}

void SourcePickerView::Row::setGainFromX(float x) {
    const auto parts = layout();
    // Locking the row during a drag removes its fader; further movement is then ignored and the
    // last gain stays.
    if (!parts.fader) {
        return;
    }
    gain = posToGain(parts.fader->positionAt(x));
    repaint();
    if (onGain) {
        onGain(gain);
    }
}

void SourcePickerView::Row::updateCursor() {
    setMouseCursor(isBlocked() && !chosen ? juce::MouseCursor::NormalCursor : juce::MouseCursor::PointingHandCursor);
}
