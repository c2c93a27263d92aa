/*
 * Converts between fader position, linear gain and decibel label on a 60 dB scale, with silence
 * handled apart because its logarithm has no finite value.
 */
#include "app/picker/FaderLaw.h"

#include "core/util/NumberText.h"

#include <algorithm>
#include <cmath>

namespace quavermint::picker {
namespace {

constexpr float kRangeDb = 60.0f;
constexpr float kSmallestGain = 0.000001f;
constexpr float kUnityFrom = 0.9995f;
constexpr const char* kMinusSign = "\u2212";
constexpr const char* kInfinity = "\u221e";

} // namespace

float posToGain(float pos) {
    pos = std::clamp(pos, 0.0f, 1.0f);
    if (pos <= 0.0f) {
        return 0.0f;
    }
    // Position 0.5 gives 10^(0.5 * -60 / 20) = 10^-1.5, about 0.032 or -30 dB.
    return std::pow(10.0f, (1.0f - pos) * -kRangeDb / 20.0f);
}

float gainToPos(float gain) {
    if (gain <= 0.0f) {
        return 0.0f;
    }
    // Gains of 0.001 (-60 dB) and below land on position 0.
    return std::clamp(20.0f * std::log10(std::max(gain, kSmallestGain)) / kRangeDb + 1.0f, 0.0f, 1.0f);
}

std::string gainLabel(float gain) {
    // Gains above 1 get the empty label too.
    if (gain >= kUnityFrom) {
        return {};
    }
    if (gain <= 0.0f) {
        return std::string(kMinusSign) + kInfinity;
    }
    return kMinusSign + util::formatFixed(-20.0 * std::log10(static_cast<double>(gain)), 1);
}

} // namespace quavermint::picker
