#pragma once

// Which face the menu-bar icon shows, and its blink: the idle glyph, the recording appearance
// (blinking every 1.5 s against the idle or attention face while a capture or a recording runs) and
// the amber attention badge while the chosen source is unavailable. Knows nothing of the tray that
// shows the faces: each change goes to an image sink, and the blink's timer is switched through a
// callback whose owner calls blinkStep() every kBlinkIntervalMs. Message thread.

#include "app/tray/icon/TrayIconArt.h"

#include <juce_graphics/juce_graphics.h>

#include <functional>

namespace quavermint {

class TrayIconFaces final {
public:
    enum class Face { normal, capturing, attention };
    static constexpr int kBlinkIntervalMs = 1500;
    static constexpr juce::uint32 kDefaultIndicatorColour = 0xffe0655c;

    // Called with the face to show and its image (valid until the next call).
    using FaceSink = std::function<void(Face, const juce::Image&)>;
    // true: start calling blinkStep() every kBlinkIntervalMs; false: stop.
    using BlinkSwitch = std::function<void(bool run)>;

    // Shows the idle face at once.
    TrayIconFaces(trayicon::GlyphTone tone, FaceSink sink, BlinkSwitch blinkSwitch);

    // On: the recording face at once and the blink starts; off: the blink stops and the idle or
    // attention face shows. The same value again changes nothing (the blink is not restarted).
    void setCapturing(bool on);
    // Stores the badge; unless capturing, shows it (or takes it away) at once. While capturing it
    // shows in the blink's other phase.
    void setAttention(bool on);
    // Style 1 is the dot, anything else the full icon. Rebuilds the recording face; while
    // capturing, the current phase is shown again (the new face shows at once in the recording
    // phase, at the next blink otherwise).
    void setRecordingAppearance(int style, juce::Colour indicator);
    // The idle glyph's tone (what stands out on the tray behind it); shown at once when idle.
    void setTone(trayicon::GlyphTone tone);
    // One blink: flips between the recording face and the idle (or attention) face.
    void blinkStep();

    bool isCapturing() const { return capturing; }
    bool hasAttention() const { return attention; }
    bool isInRecordingPhase() const { return blinkPhase; }
    Face shownFace() const { return shown; }
    trayicon::GlyphTone tone() const { return glyphTone; }
    int dotStyle() const { return dot; }
    juce::Colour indicatorColour() const { return indicator; }

private:
    void apply(bool showCapturing);

    FaceSink sink;
    BlinkSwitch blinkSwitch;
    trayicon::GlyphTone glyphTone;
    int dot = 0; // before the images: the recording face is built from these
    juce::Colour indicator{kDefaultIndicatorColour};
    juce::Image normalImage;
    juce::Image capturingImage;
    juce::Image attentionImage; // built on first need
    bool attention = false;
    bool capturing = false;
    bool blinkPhase = false;
    Face shown = Face::normal;
};

} // namespace quavermint
