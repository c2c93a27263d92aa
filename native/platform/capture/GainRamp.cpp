/*
 * Scales interleaved samples in place, keeping the ramp's progress in the caller's GainRamp so
 * that one ramp can span several buffers.
 */
#include "platform/capture/GainRamp.h"

namespace quavermint {

void applyGainRamp(GainRamp& ramp, float* samples, std::int64_t frames, int channels, std::int64_t rampFrames,
                   float target) noexcept
{
    if (channels <= 0) {
        return;
    }
    if (target != ramp.target) {
        ramp.target = target;
        if (rampFrames > 0) {
            ramp.remaining = rampFrames;
            // Starting from the present gain avoids a jump when a ramp is retargeted midway. From
            // 1.0 to 4.0 over 300 frames the step is 0.01.
            ramp.step = (target - ramp.current) / static_cast<float>(rampFrames);
        } else {
            ramp.current = target;
            ramp.remaining = 0;
        }
    }
    for (std::int64_t frame = 0; frame < frames; ++frame) {
        if (ramp.remaining > 0) {
            ramp.current += ramp.step;
            if (--ramp.remaining == 0) {
                // Repeated addition gathers rounding error, so the last step assigns the target
                // itself.
                ramp.current = ramp.target;
            }
        }
        float* sample = samples + frame * channels;
        for (int channel = 0; channel < channels; ++channel) {
            sample[channel] *= ramp.current;
        }
    }
}

} // namespace quavermint
