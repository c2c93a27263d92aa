#pragma once

// Per-application level as it travels in SetCaptureSource: attenuation in thousandths,
// 0 (full level) to 1000 (silent).
#include <cstdint>

namespace quavermint::ipc {

inline constexpr std::uint32_t kSilentAttenuation = 1000;

// Sender side, in single precision: gains above 1 give 0, negative gains give 1000.
std::uint32_t gainToAttenuation(float gain);

// Service side: values above 1000 count as 1000.
float attenuationToGain(std::uint32_t attenuation);

} // namespace quavermint::ipc
