#pragma once

#include "platform/hal/FourCharCode.h"

#include <cstdint>

namespace quavermint::hal {

// How a device is attached (property Selector::transportType, read as std::uint32_t).
//
// PulseAudio backend: from the sink's or source's properties: "device.bus" = "usb" -> usb,
// "bluetooth" -> bluetooth, "pci" -> pci, "firewire" -> fireWire, "thunderbolt" -> thunderbolt;
// "device.form_factor" = "internal" or a "pci" bus with "device.api" "alsa" on the board's codec
// -> builtIn; "device.bus" "hdmi" / "displayport" or an "hdmi" profile -> hdmi / displayPort;
// a sink or source without "device.api" (null sink, remap, loopback, our own "Quavermint Input")
// -> virtualDevice; anything else -> unknown.
enum class TransportType : std::uint32_t {
    unknown = 0,
    builtIn = fourCharCode("bltn"),
    usb = fourCharCode("usb "),
    bluetooth = fourCharCode("blue"),
    bluetoothLE = fourCharCode("blea"),
    fireWire = fourCharCode("1394"),
    thunderbolt = fourCharCode("thun"),
    pci = fourCharCode("pci "),
    displayPort = fourCharCode("dprt"),
    hdmi = fourCharCode("hdmi"),
    avb = fourCharCode("eavb"),
    aggregate = fourCharCode("grup"),
    autoAggregate = fourCharCode("fgrp"),
    virtualDevice = fourCharCode("virt"),
    continuityWired = fourCharCode("ccwd"),
    continuityWireless = fourCharCode("ccwl"),
};

} // namespace quavermint::hal
