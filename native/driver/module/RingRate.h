#pragma once

// The rate the shared ring carries, as the device's properties and IO see it, and the device's
// request to follow it.
#include "core/ring/SharedAudioBuffer.h"
#include "driver/module/DriverState.h"

#include <cstdint>

namespace quavermint::driver {

// The ring's sampleRate word as written, 0 while no capture runs. Unlike ringFormat() it is not
// clamped: an out-of-range word must not turn into a supported rate. Any thread, also IO.
std::uint32_t loadRingRateWord(const SharedAudioBuffer& ring) noexcept;

// The ring-rate check of property reads: maps the ring when not mapped yet and returns its rate
// word; 0 when there is none or the ring cannot be mapped. Any thread but IO.
std::uint32_t checkRingRate(DriverState& state) noexcept;

// The same, and when the ring carries a supported rate other than the device's, asks the host to
// change to it (requestRate). For the nominal-rate and stream-format reads and for attaching.
std::uint32_t checkRingRateAndFollow(DriverState& state) noexcept;

// When a host is set and `rate` differs from the device's rate, asks the host, from a dispatched
// block, for a configuration change whose action is the rate. Any thread but IO; never blocks.
void requestRate(DriverState& state, std::uint32_t rate) noexcept;

} // namespace quavermint::driver
