#pragma once

// The kind of client a ClientHello announces.
#include <cstdint>

namespace quavermint::ipc {

enum class ClientType : std::uint32_t {
    Plugin = 1,
    TrayApp = 2,
};

} // namespace quavermint::ipc
