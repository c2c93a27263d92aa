/*
 * Smooths raw levels for display, one update a tick: bars rise at once and fall by a factor, while
 * peaks are held first and copied to the printed values at intervals.
 */
#include "app/vst/editor/MeterBallistics.h"

#include <algorithm>

namespace quavermint {

void MeterBallistics::update(const std::array<float, 4>& levels, std::uint32_t nowMs) {
    for (size_t i = 0; i < shownLevels.size(); ++i) {
        shownLevels[i] = levels[i] > shownLevels[i] ? levels[i] : shownLevels[i] * kFall;
    }
    for (size_t channel = 0; channel < peakHold.size(); ++channel) {
        const float peak = levels[channel];
        if (peak >= peakHold[channel]) {
            peakHold[channel] = peak;
            peakHoldSetMs[channel] = nowMs;
        } else if (nowMs - peakHoldSetMs[channel] > kPeakHoldMs) {
            peakHold[channel] = std::max(peakHold[channel] * kFall, peak);
        }
    }
    // Unsigned subtraction survives the counter's wrap: 5 minus 4294967200 is 101.
    if (nowMs - shownHoldMs >= kShownHoldEveryMs) {
        shownHold = peakHold;
        shownHoldMs = nowMs;
    }
}

void MeterBallistics::resetPeaks() {
    peakHold = {};
    peakHoldSetMs = {};
    shownHold = {};
    shownHoldMs = 0;
}

} // namespace quavermint
