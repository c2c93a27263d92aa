#pragma once

namespace quavermint {

// Connections a listener accepts in one pass of the service loop, so that a flood of them cannot
// starve the loop's other work.
inline constexpr int kMaxAcceptsPerPass = 64;

} // namespace quavermint
