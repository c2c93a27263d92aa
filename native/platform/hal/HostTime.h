#pragma once

#include <cstdint>

namespace quavermint::hal {

// Host time: CLOCK_MONOTONIC in nanoseconds. IO callbacks carry it (IoTimes); the conversion to
// nanoseconds is therefore the identity, kept as a function so that call sites say what they mean.
using HostTime = std::uint64_t;

// Any thread, real-time safe (one clock_gettime).
HostTime hostTimeNow() noexcept;
constexpr std::uint64_t hostTimeToNanos(HostTime hostTime) noexcept { return hostTime; }
constexpr HostTime nanosToHostTime(std::uint64_t nanos) noexcept { return nanos; }

// Wall-clock time of a host time, in 100-ns units since the Unix epoch: reads the host clock and
// then CLOCK_REALTIME and shifts the wall time by (hostTime - now). 0 when the result would be
// below 1 ns. Any thread, real-time safe (two clock_gettime calls, no locks).
std::uint64_t hostTimeToUnix100ns(HostTime hostTime) noexcept;

} // namespace quavermint::hal
