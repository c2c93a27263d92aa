#pragma once

#include <cstdint>

namespace quavermint {

// The state of a linear gain ramp across frames: the gain applied now, the gain it moves to, the
// step per frame and the frames left. Owned by one IO thread.
struct GainRamp {
    float current = 1.0f;
    float target = 1.0f;
    float step = 0.0f;
    std::int64_t remaining = 0;
};

// Multiplies each frame of `samples` (interleaved, `channels` per frame) by the ramp's gain,
// advancing the ramp one step per frame. A target that differs from the ramp's starts a new ramp of
// `rampFrames` frames from the present gain (0 frames: jump at once); when the ramp ends the gain is
// exactly the target. A channel count of 0 or less changes nothing; zero frames only take the new
// target. Real-time safe: no allocation, no locks.
void applyGainRamp(GainRamp& ramp, float* samples, std::int64_t frames, int channels, std::int64_t rampFrames,
                   float target) noexcept;

} // namespace quavermint
