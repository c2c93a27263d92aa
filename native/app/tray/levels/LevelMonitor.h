#pragma once

// Live input levels for the menu-bar application: a background thread ("Level Monitor") reads the
// shared audio ring as an ordinary reader, measures the peak of each newly written block and
// publishes the left and right peaks and the ring's rate into AppState (under its lock, without
// waking anyone: the meters poll). Levels fall to 0 50 ms after the audio stops. When the service's
// heartbeat stays frozen for 5 s the monitor maps the ring afresh (a restarted service made a new
// one). Started by its constructor; lives as long as the application.

#include "app/tray/state/AppState.h"
#include "core/util/MachineNames.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace quavermint {

// The monitor's timing; tests shorten it.
struct LevelMonitorOptions {
    std::string ring = ringName();
    std::chrono::milliseconds attachRetry{1000};    // between attempts to map the ring
    std::chrono::milliseconds heartbeatStall{5000}; // a frozen heartbeat this long: re-attach
    std::chrono::milliseconds fallOff{50};          // no new audio this long: levels to 0
};

// The left and right peaks of interleaved samples: 1 channel gives both sides the peak of every
// sample, 2 or more the first and second channel of each whole frame (further channels are
// ignored); no whole frame gives 0, 0.
struct LevelPeaks {
    float left = 0.0f;
    float right = 0.0f;
};
LevelPeaks peaksOf(const float* samples, std::size_t sampleCount, std::uint32_t channels);

class LevelMonitor final : public juce::Thread {
public:
    explicit LevelMonitor(AppState& state, LevelMonitorOptions options = {});
    // Asks the thread to exit and waits for it (at most 1500 ms).
    ~LevelMonitor() override;

private:
    void run() override;
    void monitor();

    AppState& state;
    const LevelMonitorOptions options;
};

} // namespace quavermint
