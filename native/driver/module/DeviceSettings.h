#pragma once

// Changing the device: property writes (rate, buffer size, stream format, volume) and the
// configuration change the host performs after the device asked for it.
//
// Any host thread but the IO thread; no lock is taken. Notices go to the host directly.
#include "driver/HostInterface.h"
#include "driver/module/DriverState.h"

#include <cstdint>

namespace quavermint::driver {

// kUnknownPropertyError for an unknown object or selector, kIllegalOperationError for a value the
// device does not accept, kBadPropertySizeError for data too short to hold the value.
host::Status setPropertyData(DriverState& state, host::ObjectID object, const host::PropertyAddress& address,
    std::uint32_t dataSize, const void* data);

// The action is the new rate in Hz. Switches the rate and restarts the clock under a new seed;
// kIllegalOperationError for a rate the device does not offer.
host::Status performConfigurationChange(DriverState& state, std::uint64_t action);

} // namespace quavermint::driver
