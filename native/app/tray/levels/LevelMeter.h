#pragma once

// A small level meter: polls AppState's left and right peaks at 20 Hz while active, rises at once
// and falls by 10 % a tick, and draws one bar (the louder side) or two (stereo) with a blue-yellow-
// red gradient over a dark track. Opaque; ignores the mouse. Message thread.

#include "app/tray/state/AppState.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace quavermint {

// Where a level's bar ends, 0 to 1 of the bar's width: 0 for a level of 0.001 or less or -60 dB or
// less; 0.3 x (dB + 60) / 36 below -24 dB; 0.3 + 0.7 x (dB + 24) / 24 up to 0 dB; 1 from 0 dB on.
float levelBarFill(float level);

// The track, then the bar filled to levelBarFill(level) with the gradient spread over the whole
// track (so the colour tells the level reached).
void paintLevelBar(juce::Graphics& g, juce::Rectangle<float> area, float level, float cornerRadius);

class LevelMeter final : public juce::Component, public juce::Timer {
public:
    static constexpr int kTicksPerSecond = 20;
    static constexpr juce::uint32 kBackground = 0xff1e1e1e;
    static constexpr juce::uint32 kTrack = 0xff333333;
    static constexpr juce::uint32 kQuiet = 0xff0a84ff;
    static constexpr juce::uint32 kMiddle = 0xffffeb3b; // at 0.6 of the bar
    static constexpr juce::uint32 kLoud = 0xfff44336;

    explicit LevelMeter(AppState& state);
    ~LevelMeter() override;

    // On: poll at 20 Hz. Off: stop polling and show 0 at once. No change: nothing.
    void setActive(bool shouldBeActive);
    // Two bars (left over right) instead of one.
    void setStereo(bool shouldBeStereo);

    bool isActive() const { return active; }
    float shownLeft() const { return left; }
    float shownRight() const { return right; }

    // One 20 Hz tick: takes the published levels, rises at once, falls by 10 %, snaps below 0.001
    // to 0, repaints.
    void timerCallback() override;
    void paint(juce::Graphics& g) override;

private:
    AppState& state;
    float left = 0.0f;
    float right = 0.0f;
    bool active = false;
    bool stereo = false;
};

} // namespace quavermint
