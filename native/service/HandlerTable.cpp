#include "service/HandlerTable.h"

#include "core/ipc/MessageHeader.h"
#include "core/log/Log.h"

#include <algorithm>

namespace quavermint {

void HandlerTable::set(std::uint32_t type, Handler handler) {
    handlers[type] = std::move(handler);
}

std::uint32_t HandlerTable::dispatch(int clientId, std::uint32_t type, const std::uint8_t* payload,
                                     std::uint32_t length, std::uint8_t* reply) const {
    const auto it = handlers.find(type);
    if (it == handlers.end() || !it->second) {
        return 0;
    }
    try {
        return std::min<std::uint32_t>(it->second(clientId, payload, length, reply), ipc::kMaxMessageSize);
    } catch (const std::exception& e) {
        // Handlers do not throw; one that does costs its client the reply, never the service.
        QM_LOG_ERROR("Handler for message type {} failed: {}", type, e.what());
        return 0;
    }
}

} // namespace quavermint
