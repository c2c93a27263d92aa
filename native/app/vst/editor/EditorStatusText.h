#pragma once

// The texts and colours of the editor's status area, from plain values of the capture state:
// the status line with its dot, the capture error, the one-capturer notice, the guide link and the
// version banner. Pure; the editor's tick reads the state and shows what these return.

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

namespace quavermint {

// The capture-state values the status line depends on.
struct StatusInputs {
    bool connected = false;
    bool sandboxBlocked = false;
    bool prepared = false;
    bool capturing = false;
    std::uint32_t captureRate = 0; // Hz; 0 while not connected
    std::uint32_t captureChannels = 0;
};

struct StatusLine {
    juce::String status;  // "Capturing", "Connected", "Waiting for ...'s audio", ...
    juce::String line;    // what the status label shows
    juce::Colour dot;
    juce::Colour text;
};

StatusLine statusLineFor(const StatusInputs& inputs, const juce::String& hostDawName);

// "48 kHz · 2 ch", "44.1 kHz · 2 ch"; empty when not connected or no rate.
juce::String captureDetail(const StatusInputs& inputs);

// The text of a StartCapture status code; empty for 0 (ok).
juce::String captureErrorText(std::uint32_t code);

// Why "Start Daemon" failed; empty for none.
juce::String daemonStartFailureText(int outcome);

// The error line: the service's message for a failed capture, else the text of its status code,
// else, while the service is not reached, why the last "Start Daemon" failed; empty hides the line.
juce::String errorLineText(std::uint32_t captureStatus, const juce::String& userMessage, bool connected,
                           int daemonStartOutcome);

// "Quavermint is capturing in <host>.\nOnly one instance can capture at a time."; "another
// instance" when the holder's host is not known.
juce::String oneCapturerText(const juce::String& leaseHolderHost);

// The guide link names the host when it excluded its own processes and has a guide page.
juce::String guideLinkText(std::uint32_t excludedCount, bool hostHasGuide, const juce::String& hostDawName);

// "Quavermint 1.2.3 is installed — restart your DAW to load it."
juce::String versionBannerText(std::uint32_t major, std::uint32_t minor, std::uint32_t patch);

} // namespace quavermint
