#pragma once

#include <cstdint>
#include <functional>

namespace quavermint {

// The nominal rate of the default output device, truncated to whole hertz; 0 when there is no
// such device or the query fails. The engine's seam, so that tests can stage a missing device.
using DefaultOutputRateQuery = std::function<std::uint32_t()>;

// The rate a StartCapture request captures at: the requested one, or for 0 ("auto") the default
// output's rate, or 48000 Hz (with a warning) when that is unknown. Logs the auto choice.
std::uint32_t resolveCaptureRate(std::uint32_t requested, const DefaultOutputRateQuery& defaultOutputRate);

inline constexpr std::uint32_t kFallbackCaptureRate = 48000;

} // namespace quavermint
