#pragma once

// The tone the end-to-end tests play through the device and the rate the service records it at.
#include <cstdint>

namespace quavermint::test {

inline constexpr double kToneHz = 1000.0;
inline constexpr std::uint32_t kRate = 48000;

} // namespace quavermint::test
