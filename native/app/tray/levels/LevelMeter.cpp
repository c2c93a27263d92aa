/*
 * Polls the left and right levels from AppState on a timer, smooths their fall and draws them as
 * one or two bars on a decibel scale. setActive() starts and stops the timer; each tick updates
 * the two shown values, and paint() only reads them.
 */
#include "app/tray/levels/LevelMeter.h"

#include <algorithm>
#include <cmath>

namespace quavermint {

namespace {

constexpr float kFloor = 0.001f;
// A factor per tick, so the speed of the fall depends on the tick rate: from 1.0 it takes 66 ticks
// to drop below kFloor, about 3.3 s at 20 Hz.
constexpr float kFall = 0.9f;
constexpr float kMonoCornerRadius = 2.0f;
constexpr float kStereoGap = 2.0f;

float followed(float shown, float published)
{
    const float next = shown < published ? published : shown * kFall;
    return next < kFloor ? 0.0f : next;
}

} // namespace

float levelBarFill(float level)
{
    // Written as a negated comparison so that NaN also ends here, along with zero and negative
    // levels, before the logarithm.
    if (!(level > kFloor)) {
        return 0.0f;
    }
    const float db = 20.0f * std::log10(level);
    if (db <= -60.0f) {
        return 0.0f;
    }
    if (db >= 0.0f) {
        return 1.0f;
    }
    // The two slopes meet at 0.3 for -24 dB, so the bar does not jump there. For example, -12 dB
    // gives 0.3 + 0.7 x 12 / 24 = 0.65, and -42 dB gives 0.3 x 18 / 36 = 0.15.
    if (db >= -24.0f) {
        return 0.3f + 0.7f * (db + 24.0f) / 24.0f;
    }
    return 0.3f * (db + 60.0f) / 36.0f;
}

void paintLevelBar(juce::Graphics& g, juce::Rectangle<float> area, float level, float cornerRadius)
{
    g.setColour(juce::Colour(LevelMeter::kTrack));
    g.fillRoundedRectangle(area, cornerRadius);
    const float fill = levelBarFill(level);
    if (fill <= 0.0f) {
        return;
    }
    juce::ColourGradient gradient(juce::Colour(LevelMeter::kQuiet), area.getX(), area.getY(),
                                  juce::Colour(LevelMeter::kLoud), area.getRight(), area.getY(), false);
    gradient.addColour(0.6, juce::Colour(LevelMeter::kMiddle));
    g.setGradientFill(gradient);
    g.fillRoundedRectangle(area.withWidth(std::max(0.0f, fill * area.getWidth())), cornerRadius);
}

LevelMeter::LevelMeter(AppState& state) : state(state)
{
    // An opaque component must cover its whole area, which the fillAll() in paint() does,
    // including the gap and the rounded corners.
    setOpaque(true);
    setInterceptsMouseClicks(false, false);
}

LevelMeter::~LevelMeter()
{
    stopTimer();
}

void LevelMeter::setActive(bool shouldBeActive)
{
    if (shouldBeActive == active) {
        return;
    }
    active = shouldBeActive;
    if (active) {
        startTimerHz(kTicksPerSecond);
        return;
    }
    stopTimer();
    left = 0.0f;
    right = 0.0f;
    repaint();
}

void LevelMeter::setStereo(bool shouldBeStereo)
{
    if (shouldBeStereo != stereo) {
        stereo = shouldBeStereo;
        repaint();
    }
}

void LevelMeter::timerCallback()
{
    float publishedLeft = 0.0f;
    float publishedRight = 0.0f;
    {
        // Held just long enough to copy both values, so they form a pair from one update and the
        // writer is not kept waiting during the repaint.
        const juce::ScopedLock hold(state.lock);
        publishedLeft = state.levelLeft;
        publishedRight = state.levelRight;
    }
    left = followed(left, publishedLeft);
    right = followed(right, publishedRight);
    repaint();
}

void LevelMeter::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(kBackground));
    auto area = getLocalBounds().toFloat();
    if (!stereo) {
        paintLevelBar(g, area, std::min(1.0f, std::max(left, right)), kMonoCornerRadius);
        return;
    }
    // A height of 10 gives two bars of 4 around the gap of 2. The radius is capped at half a bar's
    // height so that thin bars stay properly rounded.
    const float barHeight = (area.getHeight() - kStereoGap) * 0.5f;
    const float cornerRadius = std::min(0.5f * barHeight, kMonoCornerRadius);
    const auto top = area.removeFromTop(std::min(area.getHeight(), barHeight));
    area.removeFromTop(std::min(area.getHeight(), kStereoGap));
    const auto bottom = area.removeFromTop(std::min(area.getHeight(), barHeight));
    paintLevelBar(g, top, std::min(1.0f, left), cornerRadius);
    paintLevelBar(g, bottom, std::min(1.0f, right), cornerRadius);
}

} // namespace quavermint
