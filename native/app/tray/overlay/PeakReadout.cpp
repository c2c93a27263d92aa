/*
 * Turns a stream of levels into the readout's text. Each tick first updates the held peak, then
 * leaves early if the last text is too recent, and only then looks at silence, so hold and fall
 * run at the full tick rate while warnings move at the slower text rate.
 */
#include "app/tray/overlay/PeakReadout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quavermint {

namespace {

constexpr float kFloor = 0.0001f;
constexpr float kFloorDb = -60.0f;

bool isSilent(float level)
{
    // The first test also keeps zero away from log10.
    return level <= kFloor || 20.0f * std::log10(level) <= kFloorDb;
}

} // namespace

std::string peakText(float level)
{
    if (isSilent(level)) {
        return "-inf";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f dB", static_cast<double>(20.0f * std::log10(level)));
    return text;
}

std::optional<PeakReadout::Reading> PeakReadout::tick(std::uint32_t nowMs, float level, bool recording,
                                                      double elapsedSeconds)
{
    const std::uint32_t dt = hasTick ? nowMs - lastTickMs : 0; // unsigned: the counter may wrap
    hasTick = true;
    lastTickMs = nowMs;

    if (level >= peakHold) {
        peakHold = level;
        holdElapsedMs = 0;
    } else {
        // Counting stops just past the hold: a fall that lasts for weeks must not overflow it.
        holdElapsedMs = static_cast<int>(std::min<std::uint32_t>(static_cast<std::uint32_t>(holdElapsedMs) + dt,
                                                                 static_cast<std::uint32_t>(kHoldMs) + 1));
        if (holdElapsedMs > kHoldMs) {
            // The negative divisor turns milliseconds into a fall in seconds: 100 ms gives -1.9
            // dB, a factor of about 0.80, so a held 0.5 drops to about 0.40.
            const float fallDb = static_cast<float>(dt) * kFallDbPerSecond / -1000.0f;
            peakHold = std::max(level, peakHold * std::pow(10.0f, fallDb / 20.0f));
        }
    }

    if (lastReadoutMs != 0 && nowMs - lastReadoutMs < kMinUpdateIntervalMs) {
        return std::nullopt;
    }
    lastReadoutMs = nowMs;

    bool warning = false;
    if (isSilent(level) && recording) {
        if (silenceStartSeconds < 0.0) {
            silenceStartSeconds = elapsedSeconds;
        }
        // Measured in the take's own time: silence first noted at 10.0 s warns from 13.0 s.
        warning = elapsedSeconds - silenceStartSeconds >= kSilenceWarningSeconds;
    } else {
        silenceStartSeconds = -1.0;
    }
    return Reading{warning ? "No signal" : peakText(peakHold), warning};
}

} // namespace quavermint
