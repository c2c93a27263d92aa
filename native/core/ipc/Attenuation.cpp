#include "core/ipc/Attenuation.h"

#include <algorithm>
#include <cmath>

namespace quavermint::ipc {

std::uint32_t gainToAttenuation(float gain) {
    // NaN is neither below 0 nor a level: treat it like a missing gain (full level).
    if (std::isnan(gain)) {
        gain = 1.0f;
    }
    const float fraction = gain < 0.0f ? 1.0f : 1.0f - std::min(1.0f, gain);
    return static_cast<std::uint32_t>(fraction * 1000.0f + 0.5f);
}

float attenuationToGain(std::uint32_t attenuation) {
    return 1.0f - static_cast<float>(std::min(attenuation, kSilentAttenuation)) / 1000.0f;
}

} // namespace quavermint::ipc
