#pragma once

// The floating recorder's peak readout: holds the loudest level for a second, then lets it fall by
// 19 dB a second; updates its text at most every 200 ms; and warns "No signal" once a running take
// has been silent for 3 seconds. Plain values on a millisecond clock the caller passes in. Message
// thread.

#include <cstdint>
#include <optional>
#include <string>

namespace quavermint {

class PeakReadout final {
public:
    static constexpr int kHoldMs = 1000;
    static constexpr float kFallDbPerSecond = 19.0f;
    static constexpr std::uint32_t kMinUpdateIntervalMs = 200;
    static constexpr double kSilenceWarningSeconds = 3.0;

    struct Reading {
        std::string text; // "No signal", "-inf" or "-6.0 dB"
        bool warning = false;

        friend bool operator==(const Reading&, const Reading&) = default;
    };

    // One tick at `nowMs` (a wrapping millisecond counter) with the louder channel's linear level.
    // Returns the readout to show, or nothing when the last update is less than 200 ms old.
    std::optional<Reading> tick(std::uint32_t nowMs, float level, bool recording, double elapsedSeconds);

    // The service went away: a silence that started before does not count on.
    void forgetSilence() { silenceStartSeconds = -1.0; }

    float heldPeak() const { return peakHold; }

private:
    float peakHold = 0.0f;
    int holdElapsedMs = 0;
    std::uint32_t lastTickMs = 0;
    bool hasTick = false;
    std::uint32_t lastReadoutMs = 0; // 0: none yet
    double silenceStartSeconds = -1.0;
};

// A linear level as the readout writes it: "-inf" at or below 0.0001 or -60 dB, else the dB value
// with one decimal and " dB".
std::string peakText(float level);

} // namespace quavermint
