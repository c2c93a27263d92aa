#pragma once

#include <cstddef>

namespace quavermint {

// Connections a listener accepts in one pass of the service loop, so that a flood of them cannot
// starve the loop's other work.
inline constexpr int kMaxAcceptsPerPass = 64;

// Clients one transport serves at once, and of those, how many one process may hold: a process
// that opens connections without end gets its share and no more, and everybody else is still
// served. A plug-in host holds one connection per capture plug-in instance, so a share is wide.
inline constexpr std::size_t kMaxClients = 256;
inline constexpr std::size_t kMaxClientsPerProcess = 64;

} // namespace quavermint
