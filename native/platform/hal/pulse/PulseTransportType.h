#pragma once

#include "platform/hal/TransportType.h"

#include <map>
#include <string>

namespace quavermint::hal::pulse {

// How a sink or source is attached, from its property list ("device.bus", "device.api",
// "device.form_factor", "device.profile.name", "device.string"). A device without "device.api"
// (null sink, remap, loopback, our own virtual input) is virtual. See TransportType.h.
TransportType transportTypeFromProperties(const std::map<std::string, std::string>& properties);

} // namespace quavermint::hal::pulse
