#pragma once

// What the editor's level meter shows of the record thread's levels: each bar falls by 7 % a tick
// once the signal drops, each channel's peak is held for a second and then falls the same way, and
// the held values the meter prints change at most five times a second. Plain values; the editor's
// refresh feeds it once a tick and the painter reads it.

#include <array>
#include <cstdint>

namespace quavermint {

class MeterBallistics final {
public:
    static constexpr float kFall = 0.93f;
    static constexpr std::uint32_t kPeakHoldMs = 1000;
    static constexpr std::uint32_t kShownHoldEveryMs = 200;

    // `levels`: left and right peak, then left and right RMS; `nowMs` the millisecond counter.
    void update(const std::array<float, 4>& levels, std::uint32_t nowMs);
    // A new take starts: the held peaks start again from nothing.
    void resetPeaks();

    const std::array<float, 4>& levels() const { return shownLevels; }
    const std::array<float, 2>& shownPeakHold() const { return shownHold; }

private:
    std::array<float, 4> shownLevels{};
    std::array<float, 2> peakHold{};
    std::array<std::uint32_t, 2> peakHoldSetMs{};
    std::array<float, 2> shownHold{};
    std::uint32_t shownHoldMs = 0;
};

} // namespace quavermint
