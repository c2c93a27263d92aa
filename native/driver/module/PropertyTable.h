#pragma once

// The four audio objects (plug-in 1, device 2, input stream 3, volume control 4) and every property
// they answer: which exist, which are settable, their sizes and their values. Writes are in
// DeviceSettings.h.
//
// Any host thread but the IO thread; no lock is taken. A read may map the ring (the ring-rate check)
// and may ask the host for a rate change through a dispatched block.
#include "driver/HostInterface.h"
#include "driver/module/DriverState.h"

#include <cstdint>

namespace quavermint::driver {

// True for exactly the properties of the tables; logs a miss otherwise.
bool hasProperty(DriverState& state, host::ObjectID object, const host::PropertyAddress& address);

// Settable: the device's nominal rate and buffer size, the stream's two formats, the control's
// scalar and decibel values. Everything else, unknown objects too, is not settable (success).
host::Status isPropertySettable(DriverState& state, host::ObjectID object, const host::PropertyAddress& address,
    bool& settable);

// The size a read of the property yields when the caller's buffer is large enough.
// kUnknownPropertyError for a property or object not in the tables.
host::Status propertyDataSize(DriverState& state, host::ObjectID object, const host::PropertyAddress& address,
    std::uint32_t qualifierSize, const void* qualifier, std::uint32_t& size);

// Writes the value into `data` (capacity bytes) and its size into `size`. Never writes past the
// buffer: lists give as many whole entries as fit; a single value that does not fit is refused with
// kBadPropertySizeError. Strings are new references the caller releases.
host::Status propertyData(DriverState& state, host::ObjectID object, const host::PropertyAddress& address,
    std::uint32_t qualifierSize, const void* qualifier, std::uint32_t capacity, std::uint32_t& size, void* data);

// The device's stream format for `rate` and `channels`: 32-bit packed float, one frame per packet.
host::StreamBasicDescription streamFormat(double rate, std::uint32_t channels);

} // namespace quavermint::driver
