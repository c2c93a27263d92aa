/*
 * Builds signals as lambdas that own their parameters by value, so a Signal stays valid after the
 * factory's arguments are gone.
 */
#include "platform/hal/sim/Signal.h"

#include <cmath>
#include <numbers>

namespace quavermint::hal::sim {

Signal Signal::sine(double frequency, float amplitude)
{
    return Signal([frequency, amplitude](std::uint32_t, double seconds) {
        // At 1 Hz and amplitude 0.5, time 0.25 s gives 0.5 x sin(pi / 2) = 0.5.
        return static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * seconds));
    });
}

Signal Signal::constant(float value)
{
    return Signal([value](std::uint32_t, double) { return value; });
}

Signal Signal::perChannel(std::vector<float> values)
{
    return Signal([values = std::move(values)](std::uint32_t channel, double) {
        return channel < values.size() ? values[channel] : 0.0f;
    });
}

// An empty generator yields a silent signal.
Signal Signal::custom(Generator generator) { return Signal(std::move(generator)); }

} // namespace quavermint::hal::sim
