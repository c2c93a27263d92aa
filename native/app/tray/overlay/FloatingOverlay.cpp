/*
 * Draws the floating recorder strip and keeps its controls in step with the application's state.
 * updateFromState copies the state into members, compares them with the values of the last refresh
 * and, when a visible one differs, stores the new set, updates the controls from it and repaints.
 * Between those calls a timer polls the mouse for the close button and feeds the latest copied
 * levels to the peak readout. Button clicks change no state here: they leave through the bound
 * callbacks, and the look follows once updateFromState brings the new state.
 */
#include "app/tray/overlay/FloatingOverlay.h"

#include "app/picker/PaintedTexts.h"
#include "app/tray/desktop/HotkeyChord.h"
#include "core/telemetry/Sentry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

using quavermint::picker::paintFittedText;

namespace quavermint {

namespace {

// These strings double as identifiers: drawButtonText compares a button's text with them to choose
// the shape, so a button must be given exactly these constants. U+FE0E asks for the plain text
// form of a symbol instead of the emoji.
const juce::String kRecordGlyph = juce::String::fromUTF8("\u23fa\ufe0e");
const juce::String kStopGlyph = juce::String::fromUTF8("\u23f9\ufe0e");
const juce::String kDiscardGlyph = juce::String::fromUTF8("\u2715");

constexpr juce::uint32 kRecordBlue = 0xff0a84ff;
constexpr juce::uint32 kStopRed = 0xfff44336;
constexpr juce::uint32 kOfflineGrey = 0xff555555;
constexpr juce::uint32 kLabelGrey = 0xff888888;
constexpr juce::uint32 kWarningOrange = 0xffff9800;
constexpr juce::uint32 kBody = 0xff1e1e1e;
constexpr juce::uint32 kBodyOutline = 0xff3a3a3a;
constexpr float kBodyAlpha = 0.92f;
constexpr float kBodyCorner = 10.0f;
// The strip above the painted body stays clear, so the close button, 16 pixels high from y = 0,
// stands half above the body's edge.
constexpr int kTransparentTop = 8;

const char* const kPeakTooltip = "Peak level (holds the loudest level briefly, then falls)";
const char* const kSilenceTooltip = "Recording, but nothing is playing through the capture";

// Two levels are close when both are below 0.001 or they differ by at most 6 % of the larger.
bool close(float a, float b)
{
    if (a < 0.001f && b < 0.001f) {
        return true;
    }
    // Relative to the larger level: 0.50 and 0.48 differ by 0.02, within 0.03, and are close; 0.50
    // and 0.46 are not.
    return std::abs(a - b) <= std::max(0.001f, std::max(a, b)) * 0.06f;
}

// Minutes are not carried into hours: 75 gives "1:15" and 3725 gives "62:05".
juce::String minutesAndSeconds(int seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%d:%02d", seconds / 60, seconds % 60);
    return text;
}

void styleLabel(juce::Label& label)
{
    label.setFont(juce::Font(11.0f));
    label.setColour(juce::Label::textColourId, juce::Colour(kLabelGrey));
    label.setJustificationType(juce::Justification::centredRight);
}

// Both ids get the same colour, so the toggle state does not alter the button's background.
void setButtonColour(juce::TextButton& button, juce::uint32 colour)
{
    button.setColour(juce::TextButton::buttonColourId, juce::Colour(colour));
    button.setColour(juce::TextButton::buttonOnColourId, juce::Colour(colour));
}

} // namespace

// --- the glyph buttons' look ------------------------------------------------------------------------

juce::Font FloatingOverlay::IconButtonLookAndFeel::getTextButtonFont(juce::TextButton&, int)
{
    return juce::Font(18.0f);
}

void FloatingOverlay::IconButtonLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button,
                                                           bool highlighted, bool down)
{
    const juce::String text = button.getButtonText();
    const auto colourId = button.getToggleState() ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId;
    // Half opacity marks a disabled button, which is how "Offline" is drawn.
    g.setColour(button.findColour(colourId).withMultipliedAlpha(button.isEnabled() ? 1.0f : 0.5f));
    const bool glyph = text == kRecordGlyph || text == kStopGlyph || text == kDiscardGlyph;
    if (!glyph) {
        // A word ("Offline") does not fit the 40-pixel button at the glyphs' 18 pt.
        juce::ignoreUnused(highlighted, down);
        g.setFont(juce::Font(11.0f));
        paintFittedText(g, button, text, button.getLocalBounds().reduced(2), juce::Justification::centred, 1, 0.8f);
        return;
    }
    const auto centre = button.getLocalBounds().toFloat().getCentre();
    if (text == kRecordGlyph) {
        g.fillEllipse(juce::Rectangle<float>(12.0f, 12.0f).withCentre(centre));
    } else if (text == kStopGlyph) {
        g.fillRoundedRectangle(juce::Rectangle<float>(11.0f, 11.0f).withCentre(centre), 1.5f);
    } else {
        const auto box = juce::Rectangle<float>(9.0f, 9.0f).withCentre(centre);
        g.drawLine(juce::Line<float>(box.getTopLeft(), box.getBottomRight()), 2.0f);
        g.drawLine(juce::Line<float>(box.getBottomLeft(), box.getTopRight()), 2.0f);
    }
}

// --- the close button -------------------------------------------------------------------------------

void FloatingOverlay::CloseXButton::mouseDown(const juce::MouseEvent&)
{
    if (onClick) {
        onClick();
    }
}

void FloatingOverlay::CloseXButton::paint(juce::Graphics& g)
{
    const auto r = getLocalBounds().toFloat().reduced(0.5f);
    const bool hovered = isMouseOver(false);
    g.setColour(hovered ? juce::Colour(0xff5a5a5a).withAlpha(0.98f) : juce::Colour(0xff333333).withAlpha(0.9f));
    g.fillEllipse(r);
    g.setColour(juce::Colour(hovered ? 0xff9a9a9a : 0xff5a5a5a));
    g.drawEllipse(r, 1.0f);
    // The cross keeps 4.5 pixels from the circle's box: at 16 x 16 the box is 15 wide from 0.5, so
    // the strokes run from 5 to 11. On a smaller button the length stops at 0 instead of turning
    // negative.
    const float sx = std::max(r.getWidth() - 9.0f, 0.0f);
    const float sy = std::max(r.getHeight() - 9.0f, 0.0f);
    const float x = r.getX() + 4.5f;
    const float y = r.getY() + 4.5f;
    g.setColour(juce::Colours::white.withAlpha(hovered ? 1.0f : 0.85f));
    g.drawLine(x, y, x + sx, y + sy, 1.4f);
    g.drawLine(x, y + sy, x + sx, y, 1.4f);
}

// --- the overlay --------------------------------------------------------------------------------------

FloatingOverlay::FloatingOverlay(AppState& state, std::function<juce::uint32()> clockToUse)
    : clock(clockToUse ? std::move(clockToUse) : [] { return juce::Time::getMillisecondCounter(); }),
      iconButtonLookAndFeel(std::make_unique<IconButtonLookAndFeel>()),
      meter(state)
{
    // The clear strip at the top and the rounded corners are not painted, so JUCE must not treat
    // the component as opaque.
    setOpaque(false);

    closeButton.setTooltip("Hide overlay (re-enable via tray icon menu)");
    closeButton.onClick = [this] {
        if (onHide) {
            onHide();
        }
    };
    // Added without being made visible; updateCloseButtonVisibility shows it later.
    addChildComponent(closeButton);

    recordButton.setButtonText(kRecordGlyph);
    setButtonColour(recordButton, kRecordBlue);
    recordButton.setColour(juce::TextButton::textColourOffId, juce::Colours::white);
    recordButton.setColour(juce::TextButton::textColourOnId, juce::Colours::white);
    recordButton.setTooltip("Record");
    recordButton.setLookAndFeel(iconButtonLookAndFeel.get());
    recordButton.onClick = [this] {
        // The choice is made at the time of the click from the last copied state, so one handler
        // serves both starting and stopping.
        const auto& action = recording ? onStopRecording : onStartRecording;
        if (action) {
            action();
        }
    };
    addAndMakeVisible(recordButton);

    discardButton.setButtonText(kDiscardGlyph);
    setButtonColour(discardButton, kStopRed);
    discardButton.setColour(juce::TextButton::textColourOffId, juce::Colours::white);
    discardButton.setColour(juce::TextButton::textColourOnId, juce::Colours::white);
    discardButton.setTooltip("Discard recording (delete file, no undo)");
    discardButton.setLookAndFeel(iconButtonLookAndFeel.get());
    discardButton.onClick = [this] {
        if (recording && onDiscardRecording) {
            onDiscardRecording();
        }
    };
    addChildComponent(discardButton);

    styleLabel(timeLabel);
    addAndMakeVisible(timeLabel);
    styleLabel(peakLabel);
    peakLabel.setTooltip(kPeakTooltip);
    addAndMakeVisible(peakLabel);

    meter.setActive(true);
    meter.setStereo(true);
    addAndMakeVisible(meter);

    // Comes last because it calls resized, which lays out the children set up above.
    setSize(kWidth, kHeight);
}

FloatingOverlay::~FloatingOverlay()
{
    // The buttons only point at the look and feel, which this class owns; they are detached before
    // the members are destroyed.
    stopTimer();
    recordButton.setLookAndFeel(nullptr);
    discardButton.setLookAndFeel(nullptr);
}

// The time counts in whole seconds, so 12.1 and 12.9 are the same. Levels are compared with those
// of the last refresh, not of the last call: a slow drift adds up until it passes the tolerance
// and is then shown.
bool FloatingOverlay::sameAsShown() const
{
    return hasShown && recording == shown.recording && connected == shown.connected &&
           static_cast<int>(elapsedSeconds) == shown.seconds && hotkeyModifiers == shown.hotkeyModifiers &&
           hotkeyKey == shown.hotkeyKey && close(levelLeft, shown.levelLeft) && close(levelRight, shown.levelRight);
}

void FloatingOverlay::updateFromState(const AppState& state)
{
    // Copied before the comparison, so the timer's readout works with fresh levels and time even
    // when the refresh is skipped.
    elapsedSeconds = state.elapsedSeconds;
    recording = state.recording;
    connected = state.connected;
    levelLeft = state.levelLeft;
    levelRight = state.levelRight;
    hotkeyModifiers = state.hotkeyModifiers;
    hotkeyKey = state.hotkeyKey;
    if (sameAsShown()) {
        return;
    }

    // These flags need the old values and must be taken before `shown` is overwritten.
    const bool first = !hasShown;
    const bool recordingChanged = hasShown && recording != shown.recording;
    const bool connectionChanged = hasShown && connected != shown.connected;
    shown = {recording, connected, levelLeft, levelRight, static_cast<int>(elapsedSeconds), hotkeyModifiers, hotkeyKey};
    hasShown = true;
    ++fullRefreshes;

    // Limited to real changes of state; otherwise each new second of a take would add a
    // breadcrumb.
    if (first || recordingChanged || connectionChanged) {
        sentry::addBreadcrumb("overlay.state", std::string("daemon=") + (connected ? "on" : "off") +
                                                   " rec=" + (recording ? "on" : "off"));
    }
    updateCloseButtonVisibility();
    showIdleOrRecording();
    if (first || recordingChanged) {
        // Called directly because the size stays the same and JUCE would not lay out again by
        // itself. Only `recording` moves anything: the discard button takes room from the meter.
        resized();
    }
    repaint();
}

// Being offline outranks recording: the button is disabled and both labels are emptied, whatever
// the other values say. Expects `shown` to hold the new values already, as updateFromState
// arranges.
void FloatingOverlay::showIdleOrRecording()
{
    if (!connected) {
        recordButton.setEnabled(false);
        recordButton.setButtonText("Offline");
        setButtonColour(recordButton, kOfflineGrey);
        discardButton.setVisible(false);
        timeLabel.setText({}, juce::dontSendNotification);
        peakLabel.setText({}, juce::dontSendNotification);
        readout.forgetSilence();
        return;
    }
    recordButton.setEnabled(true);
    if (recording) {
        recordButton.setButtonText(kStopGlyph);
        setButtonColour(recordButton, kStopRed);
        recordButton.setTooltip("Stop recording");
        discardButton.setVisible(true);
        // Uses the stored whole seconds, the same value sameAsShown compares, so the label changes
        // exactly when that comparison sees a new second.
        timeLabel.setText(minutesAndSeconds(shown.seconds), juce::dontSendNotification);
        return;
    }
    recordButton.setButtonText(kRecordGlyph);
    setButtonColour(recordButton, kRecordBlue);
    recordButton.setTooltip("Record");
    discardButton.setVisible(false);
    const std::string chord = hotkey::describeChord(hotkeyModifiers, hotkeyKey);
    // Without a chord to name, the label falls back to "Ready".
    timeLabel.setText(chord.empty() ? juce::String("Ready") : juce::String::fromUTF8(chord.c_str()),
                      juce::dontSendNotification);
}

void FloatingOverlay::updateCloseButtonVisibility()
{
    closeButton.setVisible(hovering && !recording && connected);
}

void FloatingOverlay::setHoveringForTest(bool on)
{
    hovering = on;
    updateCloseButtonVisibility();
}

// Both JUCE hooks lead here and may fire repeatedly for one change, so the timer is touched only
// when its running state differs from the wanted one.
void FloatingOverlay::syncHoverTimer()
{
    const bool shouldRun = isOnDesktop() && isVisible();
    if (shouldRun && !isTimerRunning()) {
        startTimer(kHoverPollMs);
        sentry::addBreadcrumb("overlay.lifecycle", "attached to desktop, hover-poll timer started");
    } else if (!shouldRun && isTimerRunning()) {
        stopTimer();
        // With the timer stopped no tick would clear the flag, and a stale hover would survive
        // until the next showing.
        hovering = false;
        updateCloseButtonVisibility(); // shown again, the overlay shows no "×" until the mouse comes
        sentry::addBreadcrumb("overlay.lifecycle", "detached from desktop, hover-poll timer stopped");
    }
}

void FloatingOverlay::timerCallback()
{
    // The argument includes the children, so the mouse over a button, the meter or the close
    // button still counts as hovering.
    const bool nowHovering = isMouseOverOrDragging(true);
    if (nowHovering != hovering) {
        hovering = nowHovering;
        updateCloseButtonVisibility();
    }
    updatePeakReadout();
}

void FloatingOverlay::updatePeakReadout()
{
    // The readout is ticked before the connection is checked, so its hold and fall keep following
    // the clock while offline. An empty result means the last text is still recent and the label
    // keeps it; at a 100 ms timer, roughly each second tick brings a new text.
    const auto reading = readout.tick(clock(), std::max(levelLeft, levelRight), recording, elapsedSeconds);
    if (!reading || !connected) {
        return; // offline: the labels stay empty
    }
    peakLabel.setColour(juce::Label::textColourId, juce::Colour(reading->warning ? kWarningOrange : kLabelGrey));
    peakLabel.setText(juce::String::fromUTF8(reading->text.c_str()), juce::dontSendNotification);
    peakLabel.setTooltip(reading->warning ? kSilenceTooltip : kPeakTooltip);
}

void FloatingOverlay::mouseDown(const juce::MouseEvent& event)
{
    // Remembers where inside the overlay it was grabbed. Grabbed at (130, 110) with the overlay at
    // (100, 100), the offset is (30, 10); moving the mouse to (150, 115) puts the overlay at (120,
    // 105). Screen coordinates are used because local ones shift as the overlay moves.
    dragOffset = event.getScreenPosition() - getScreenPosition();
}

void FloatingOverlay::mouseDrag(const juce::MouseEvent& event)
{
    setTopLeftPosition(event.getScreenPosition() - dragOffset);
}

void FloatingOverlay::paint(juce::Graphics& g)
{
    const auto body = getLocalBounds().toFloat().withTrimmedTop(static_cast<float>(kTransparentTop));
    g.setColour(juce::Colour(kBody).withAlpha(kBodyAlpha));
    g.fillRoundedRectangle(body, kBodyCorner);
    g.setColour(juce::Colour(kBodyOutline));
    g.drawRoundedRectangle(body.reduced(0.5f), kBodyCorner, 1.0f);
}

// Works inwards from both ends, the meter taking what is left. At 360 x 48 the record button spans
// 6 to 46, the time label 282 to 346 and the peak label 232 to 282. The meter then starts at 52
// and is 174 wide; while recording the discard button takes 50 to 90 and the meter starts at 96,
// 130 wide.
void FloatingOverlay::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    closeButton.setBounds(w - 16, 0, 16, 16);

    const int rowTop = 14;
    const int rowHeight = std::max(h - 8, 12) - 12;
    // Every width is clipped to what is left of the row.
    auto clipped = [w](int x, int width) { return std::max(0, std::min(width, w - x)); };

    recordButton.setBounds(6, rowTop, clipped(6, 40), rowHeight);
    // Wide enough for the default chord's name ("Ctrl+Alt+R") between the label's borders.
    const int timeX = std::max(0, w - 14 - 64);
    timeLabel.setBounds(timeX, rowTop, std::min(64, w - 14), rowHeight);
    const int peakX = std::max(0, timeX - 50);
    peakLabel.setBounds(peakX, rowTop, timeX - peakX, rowHeight);

    int meterX = recordButton.getRight() + 6;
    if (recording) {
        discardButton.setBounds(recordButton.getRight() + 4, rowTop, clipped(recordButton.getRight() + 4, 40),
                                rowHeight);
        meterX = discardButton.getRight() + 6;
    }
    // At the standard height the meter is 12 pixels high from 22, centred on the 28-pixel row that
    // starts at 14.
    meter.setBounds(meterX, 22, std::max(0, peakX - 6 - meterX), std::max(h - 8, 28) - 28);
}

} // namespace quavermint
