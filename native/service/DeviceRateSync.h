#pragma once

#include "platform/hal/ISoundServer.h"

#include <cstdint>

namespace quavermint {

// Sets the nominal sample rate of the virtual input device ("Quavermint Input"): the first device
// whose name contains "Quavermint". Offered to whoever wants the device to follow a capture's rate;
// nothing in the service calls it yet. Any thread; touches no service state; blocks while the sound
// server answers. The outcome is logged; nothing is returned.
class DeviceRateSync final {
public:
    static constexpr std::size_t kMaxDevices = 64;

    explicit DeviceRateSync(hal::ISoundServer& server) : server(server) {}

    // Rate 0 does nothing.
    void syncVirtualDeviceRate(std::uint32_t rate);

private:
    hal::ISoundServer& server;
};

} // namespace quavermint
