#pragma once

namespace quavermint::ipc {

// Connections a listening socket of ours queues before accepting them.
inline constexpr int kListenBacklog = 8;

} // namespace quavermint::ipc
