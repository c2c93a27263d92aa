#pragma once

// The running half of the device: starting and stopping IO (and with them the service's capture),
// the retry while the service refuses the configured source, the device clock and the input buffers.
#include "driver/HostInterface.h"
#include "driver/module/DriverState.h"

#include <cstdint>

namespace quavermint::driver {

// Host threads. The first client asks the service to capture and maps the ring; later clients only
// count. Blocks for at most the service's reply time-out (under the driver's mutex). Always succeeds.
host::Status startIO(DriverState& state);

// Host threads. The last client stops the capture, disconnects, unmaps the ring, stops the retry and
// restores the name. A stop without a matching start is ignored. Always succeeds.
host::Status stopIO(DriverState& state);

// The retry timer's handler (platform worker thread): repeats the capture request while the service
// refuses the configured source.
void retryCapture(DriverState& state);

// Watch timer: while the ring's heartbeat is quiet, finds out whether the service is paused (same
// ring: wait) or was started again (a new ring: connect, ask again and play the new ring).
void watchQuietRing(DriverState& state);

// IO thread, real time: no lock, no allocation, no system call but the host clock. The clock runs in
// periods of 16384 frames; each call advances it by at most one period.
host::Status zeroTimeStamp(DriverState& state, double& sampleTime, std::uint64_t& hostTime, std::uint64_t& seed);

// IO thread, real time: no lock, no system call but the host clock; allocates only when a request is
// larger than StartIO prepared the conversion buffer for. Fills `frames` frames of the device's channels with audio of reader slot
// 0, or silence while no ring is mapped, the service is not alive, or the ring carries a rate the
// device cannot play. Host notices and log lines go through dispatched blocks.
void fillInput(DriverState& state, float* buffer, std::uint32_t frames);

} // namespace quavermint::driver
