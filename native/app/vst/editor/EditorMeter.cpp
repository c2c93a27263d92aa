/*
 * Maps linear audio levels to bar lengths, colours and dB text for one meter row, and also draws a
 * round status lamp and formats a latency line. drawMeterRow sends both the peak and the level
 * through meterPosition, then fillBar paints each as a length of one gradient laid over the full
 * track, so a colour marks the same dB value in both bars. The functions keep no state of their
 * own; whatever smoothing the levels need must happen before they arrive here.
 */
#include "app/vst/editor/EditorMeter.h"

#include "app/picker/PaintedTexts.h"
#include "core/util/NumberText.h"

#include <cmath>

using quavermint::picker::paintText;

namespace quavermint {
namespace {

// 0.0001 is -80 dB, already under the -60 dB floor. Testing against it first keeps zero and
// negative levels away from the logarithm.
constexpr float kSilent = 0.0001f;
constexpr juce::uint32 kGrey = 0xff888888;

float decibels(float level) {
    return 20.0f * std::log10(level);
}

void fillBar(juce::Graphics& g, const MeterRow& row, float y, float position, float opacity) {
    g.setGradientFill(meterGradient(row.barX, row.barWidth, row.dim));
    // Opacity belongs to the current fill, so it has to be set after the gradient.
    g.setOpacity(opacity);
    g.fillRoundedRectangle(row.barX, y, juce::jmax(position * row.barWidth, 6.0f), 6.0f, 3.0f);
    g.setOpacity(1.0f);
}

} // namespace

float meterPosition(float level) {
    if (level <= kSilent) {
        return 0.0f;
    }
    const float d = decibels(level);
    if (d <= -60.0f) {
        return 0.0f;
    }
    if (d >= 0.0f) {
        return 1.0f;
    }
    // The two slopes meet at 0.3: -42 dB gives 18 / 36 x 0.3 = 0.15, and -12 dB gives 0.3 + 12 /
    // 24 x 0.7 = 0.65.
    if (d < -24.0f) {
        return (d + 60.0f) / 36.0f * 0.3f;
    }
    return 0.3f + (d + 24.0f) / 24.0f * 0.7f;
}

juce::ColourGradient meterGradient(float barX, float barWidth, bool dim) {
    const juce::Point<float> from(barX, 0.0f);
    const juce::Point<float> to(barX + barWidth, 0.0f);
    if (dim) {
        return juce::ColourGradient(juce::Colour(0xff6e6e6e), from, juce::Colour(0xff8a8a8a), to, false);
    }
    juce::ColourGradient gradient(juce::Colour(0xff4caf50), from, juce::Colour(0xfff44336), to, false);
    // The stops are meterPosition's results, for instance 0.3 + 4 / 24 x 0.7 = 0.416667 for -20
    // dB, and must be worked out again if that curve changes.
    gradient.addColour(0.416667, juce::Colour(0xff4caf50));
    gradient.addColour(0.708333, juce::Colour(0xffffeb3b));
    gradient.addColour(0.854167, juce::Colour(0xffff9800));
    gradient.addColour(0.941667, juce::Colour(0xfff44336));
    return gradient;
}

juce::String heldValueText(float held) {
    if (held <= kSilent || decibels(held) <= -60.0f) {
        return "-inf";
    }
    return juce::String(util::formatFixed(decibels(held), 1) + " dB");
}

void drawMeterRow(juce::Graphics& g, juce::Component& painter, const MeterRow& row, const juce::String& label, float y,
                  float peak, float level, float held) {
    g.setFont(juce::Font(11.5f));
    g.setColour(juce::Colour(kGrey));
    paintText(g, painter, label, juce::Rectangle<float>(static_cast<float>(row.meterX), y - 3.0f, 10.0f, 12.0f),
              juce::Justification::centredLeft, false);

    g.setColour(juce::Colour(0xff121212));
    g.fillRoundedRectangle(row.barX, y, row.barWidth, 6.0f, 3.0f);

    const float peakPosition = meterPosition(peak);
    if (peakPosition > 0.0f) {
        fillBar(g, row, y, peakPosition, 0.42f);
    }
    // Capped at the peak's position, so the bright bar cannot run past the faint one drawn under
    // it.
    const float levelPosition = juce::jmin(peakPosition, meterPosition(level));
    if (levelPosition > 0.0f) {
        fillBar(g, row, y, levelPosition, 1.0f);
    }

    g.setColour(juce::Colour(kGrey).withAlpha(0.7f));
    paintText(g, painter, "0", juce::Rectangle<float>(row.barX + row.barWidth + 1.0f, y - 3.0f, 10.0f, 12.0f),
              juce::Justification::centred, false);

    g.setColour(juce::Colour(held > kSilent ? 0xffe0e0e0 : kGrey));
    paintText(g, painter, heldValueText(held),
              juce::Rectangle<float>(row.barX + row.barWidth + 14.0f, y - 4.0f, 54.0f, 14.0f),
              juce::Justification::centredRight, false);
}

void drawStatusLamp(juce::Graphics& g, juce::Point<float> centre, juce::Colour colour, bool lit) {
    const float cx = centre.x;
    const float cy = centre.y;
    g.setColour(juce::Colour(0xff0c0c0c));
    g.fillEllipse(cx - 4.75f, cy - 4.75f, 9.5f, 9.5f);
    g.setColour(juce::Colours::white.withAlpha(0.06f));
    // Half a pixel lower than the dark disc, which leaves a faint light rim along the bottom.
    g.drawEllipse(cx - 4.75f, cy - 4.25f, 9.5f, 9.5f, 0.6f);

    juce::Colour light;
    juce::Colour shade;
    if (lit) {
        g.setColour(colour.withAlpha(0.14f));
        g.fillEllipse(cx - 6.5f, cy - 6.5f, 13.0f, 13.0f);
        light = colour.brighter(0.45f);
        shade = colour.darker(0.45f);
    } else {
        const juce::Colour off(0xff3a3a3c);
        light = off.brighter(0.15f);
        shade = off.darker(0.3f);
    }
    g.setGradientFill(juce::ColourGradient(light, cx - 0.8f, cy - 1.0f, shade, cx + 3.4f, cy + 3.4f, true));
    g.fillEllipse(cx - 3.4f, cy - 3.4f, 6.8f, 6.8f);
    g.setColour(juce::Colours::white.withAlpha(lit ? 0.55f : 0.18f));
    g.fillEllipse(cx - 2.0f, cy - 2.3f, 1.7f, 1.3f);
}

juce::String latencyText(double sampleRate, int blockSize) {
    // The negated comparison refuses NaN as well as zero and negative rates.
    if (!(sampleRate > 0.0) || blockSize <= 0) {
        return {};
    }
    // Formatted without the locale: a host's decimal comma never reaches the text.
    return "Latency: ~" + juce::String(util::formatFixed(blockSize * 1000.0 / sampleRate, 1)) + "ms (" + juce::String(blockSize) +
           " frames @ " + juce::String(static_cast<int>(sampleRate)) + "Hz)";
}

} // namespace quavermint
