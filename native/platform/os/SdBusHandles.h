#pragma once

// Owning handles for sd-bus objects. Include only where <systemd/sd-bus.h> is included.
#include <systemd/sd-bus.h>

#include <memory>

namespace quavermint::sdbus {

struct BusDeleter {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageDeleter {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Bus = std::unique_ptr<sd_bus, BusDeleter>;
using Message = std::unique_ptr<sd_bus_message, MessageDeleter>;

} // namespace quavermint::sdbus
