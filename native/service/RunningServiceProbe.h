#pragma once

#include <string>

namespace quavermint {

// True when a service of this user answers a Heartbeat on the control socket at `socketPath`
// within `timeoutMs` (per wait). Quiet: logs nothing. Blocks at most about twice the time-out.
// Used at start-up when the pid lock cannot be had, before anything of a live service is removed.
bool serviceAnswersAt(const std::string& socketPath, int timeoutMs = 500);

} // namespace quavermint
