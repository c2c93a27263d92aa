#pragma once

#include <chrono>
#include <cstddef>

namespace quavermint {

// Shared by the parts of the system-audio source built on the sound server's taps.
inline constexpr float kSignalThreshold = 0.002f; // about -54 dBFS
inline constexpr std::size_t kMaxUidBytes = 255;
inline constexpr std::size_t kMaxDeviceNameBytes = 127;
inline constexpr auto kRetryWait = std::chrono::seconds(1);

} // namespace quavermint
