#pragma once

namespace quavermint::ipc {

// Connections a listening socket of ours queues before accepting them. Room for a burst: a
// client's connect waits while the queue is full, and another user's flood of the sandbox endpoint
// keeps filling it between two passes of the service loop.
inline constexpr int kListenBacklog = 64;

} // namespace quavermint::ipc
