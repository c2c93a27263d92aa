#pragma once

// The table from control-protocol message type to handler that both transports dispatch into.
// Filled at start-up (ICaptureService::registerHandlers), then only read; main thread only.
#include <cstdint>
#include <functional>
#include <map>

namespace quavermint {

class HandlerTable final {
public:
    // Writes the whole reply message (header and payload) into `reply` (256 bytes, zeroed) and
    // returns its length; 0 sends no reply. `payload` is null when `length` is 0. Runs on the main
    // thread, one handler at a time; never throws (a handler turns failures into reply statuses).
    using Handler = std::function<std::uint32_t(int clientId, const std::uint8_t* payload, std::uint32_t length,
                                                std::uint8_t* reply)>;

    // Registers (or replaces) the handler of `type`.
    void set(std::uint32_t type, Handler handler);
    bool has(std::uint32_t type) const { return handlers.count(type) != 0; }

    // The handler's reply length, 0 for a type without a handler.
    std::uint32_t dispatch(int clientId, std::uint32_t type, const std::uint8_t* payload, std::uint32_t length,
                           std::uint8_t* reply) const;

private:
    std::map<std::uint32_t, Handler> handlers;
};

} // namespace quavermint
