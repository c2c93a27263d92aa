#pragma once

// What the editor draws of the capture's levels and the host's block: the two-channel meter's
// rows, the status lamps and the latency line. Drawing runs on the message thread.

#include <juce_gui_basics/juce_gui_basics.h>

namespace quavermint {

// Where a linear level sits on the meter, 0 to 1: 0 for 0.0001 or less and for -60 dB or less;
// 0.3 x (dB + 60) / 36 below -24 dB; 0.3 + 0.7 x (dB + 24) / 24 up to 0 dB; 1 from 0 dB on. The
// scale marks use the same mapping.
float meterPosition(float level);

// The bar's colours from barX to barX + barWidth: green to -10 dB, then yellow, orange and red
// (stops at -20, -10, -5 and -2 dB); grey when dim (Live to track with the output off).
juce::ColourGradient meterGradient(float barX, float barWidth, bool dim);

// "-inf" for a held value of 0.0001 or less or at -60 dB or lower, else the dB value with one
// decimal and " dB".
juce::String heldValueText(float held);

// One meter row: "L" or "R", the track, the peak at 42 % opacity under the level, "0" after the
// bar and the held value in dB at the right, in `painter`. `meterX` is the meter area's left edge.
struct MeterRow {
    int meterX = 0;
    float barX = 0.0f;
    float barWidth = 0.0f;
    bool dim = false;
};
void drawMeterRow(juce::Graphics& g, juce::Component& painter, const MeterRow& row, const juce::String& label, float y,
                  float peak, float level, float held);

// A small round lamp: lit, a glowing ball in the colour; unlit, a dark grey one.
void drawStatusLamp(juce::Graphics& g, juce::Point<float> centre, juce::Colour colour, bool lit);

// "Latency: ~10.7ms (512 frames @ 48000Hz)": the latency of one host block; empty unless both the
// rate and the block size are above 0.
juce::String latencyText(double sampleRate, int blockSize);

} // namespace quavermint
