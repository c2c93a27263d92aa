/*
 * Reduces three flags (capturing, attention and the blink's phase) to one face and pushes it to
 * the sink. The setters store their flag or image and call apply when the visible face may change;
 * apply prefers the recording face when asked for it, then attention, then normal. setCapturing
 * also switches the owner's timer, whose ticks come back through blinkStep.
 */
#include "app/tray/icon/TrayIconFaces.h"

#include <utility>

namespace quavermint {

TrayIconFaces::TrayIconFaces(trayicon::GlyphTone tone, FaceSink sink, BlinkSwitch blinkSwitch)
    : sink(std::move(sink)),
      blinkSwitch(std::move(blinkSwitch)),
      glyphTone(tone),
      normalImage(trayicon::makeNormalImage(tone)),
      capturingImage(trayicon::makeCapturingImage(dot, indicator))
{
    // The sink already runs inside the constructor, so whatever it touches in its owner must exist
    // by then: TrayIcon declares its shownImage before its faces.
    apply(false);
}

void TrayIconFaces::setCapturing(bool on)
{
    if (on == capturing) {
        return;
    }
    capturing = on;
    // Starting in the recording phase makes the first tick flip to the idle or attention face.
    blinkPhase = on;
    apply(on);
    if (blinkSwitch) {
        blinkSwitch(on);
    }
}

void TrayIconFaces::setAttention(bool on)
{
    if (on == attention) {
        return;
    }
    attention = on;
    if (!attentionImage.isValid()) {
        attentionImage = trayicon::makeAttentionImage();
    }
    if (!capturing) {
        apply(false);
    }
}

void TrayIconFaces::setRecordingAppearance(int style, juce::Colour colour)
{
    dot = style == 1 ? 1 : 0;
    indicator = colour;
    capturingImage = trayicon::makeCapturingImage(dot, indicator);
    if (capturing) {
        apply(blinkPhase);
    }
}

void TrayIconFaces::setTone(trayicon::GlyphTone tone)
{
    if (tone == glyphTone) {
        return;
    }
    glyphTone = tone;
    normalImage = trayicon::makeNormalImage(tone);
    // In the recording phase this sends the same recording image again, as the tone affects the
    // idle glyph alone; the new glyph appears once the idle face is next shown.
    apply(capturing && blinkPhase);
}

void TrayIconFaces::blinkStep()
{
    if (!capturing) {
        return; // a tick that was already queued when the blink stopped
    }
    blinkPhase = !blinkPhase;
    apply(blinkPhase);
}

void TrayIconFaces::apply(bool showCapturing)
{
    if (showCapturing) {
        shown = Face::capturing;
    } else if (attention) {
        if (!attentionImage.isValid()) {
            attentionImage = trayicon::makeAttentionImage();
        }
        shown = Face::attention;
    } else {
        shown = Face::normal;
    }
    if (sink) {
        sink(shown, shown == Face::capturing ? capturingImage
                    : shown == Face::attention ? attentionImage
                                               : normalImage);
    }
}

} // namespace quavermint
