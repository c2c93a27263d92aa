#pragma once

#include <cstddef>

namespace quavermint {

// Connections a listener accepts in one pass of the service loop, so that a flood of them cannot
// starve the loop's other work.
inline constexpr int kMaxAcceptsPerPass = 64;

// Clients one transport serves at once, and of those, how many one process may hold: a process
// that opens connections without end gets its share and no more, and everybody else is still
// served. A host with many plug-in instances holds one connection per instance.
inline constexpr std::size_t kMaxClients = 256;
inline constexpr std::size_t kMaxClientsPerProcess = 32;

} // namespace quavermint
