#pragma once

// The texts of the editor's Record panel and the choices behind a new take, from plain values.
// Pure; the editor reads the recorder and shows what these return.

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

namespace quavermint {

// "3:05": whole seconds, never below 0, as minutes and two-digit seconds.
juce::String formatMinutesSeconds(double seconds);

// What the drag chip says of the selected take: "WAV · 2:05".
juce::String takeDescription(double lengthSeconds);

// "This session", or "This session (5)" from five rows on.
juce::String sessionHeaderText(int rows);

// The footnote under the list: the notice when there is one; else, when unused takes go at close,
// "1 unused take is deleted when the DAW closes." or "N unused takes are ..."; else empty.
juce::String takeNoteText(const juce::String& notice, bool deleteUnusedAtClose, int unusedTakes);

// What the Record panel's status line reads.
struct RecordStatusInputs {
    bool recording = false;
    bool suspended = false;             // the host released its audio during the take
    double gapBridgedAtSeconds = -1.0;  // a host reset bridged with silence; -1 for none
    bool showingTake = false;           // a finished take is shown
    double autoEndedAtSeconds = -1.0;   // the take ended because the host's audio stopped
    std::int32_t nextTakeId = 1;
};
juce::String recordStatusText(const RecordStatusInputs& inputs);

// The record button's tooltip.
juce::String recordButtonTooltip(bool recording, bool hasTakes, std::int32_t nextTakeId);

// The rate of a new take: the service's rate when "Native capture rate" is on and a capture runs,
// else the host's when it has one, else 48000.
double newTakeSampleRate(bool nativeRate, std::uint32_t captureRate, double hostRate);

// The first line of an "available-update" file without surrounding blanks, tabs, CR and LF.
juce::String availableUpdateFromText(const juce::String& text);

// The editor's size while the source picker is open: each side grows to 600 x 640, never shrinks.
juce::Rectangle<int> pickerSizeFor(int width, int height);

} // namespace quavermint
