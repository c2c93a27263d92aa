#pragma once

#include <cstdint>
#include <functional>

namespace quavermint {

// Whether a chosen application's process still runs, as the capture engine asks it (signal 0).
enum class ProcessState : std::uint8_t {
    running = 0, // also: exists but belongs to someone we may not signal
    gone = 1,    // pid 0, or no such process
    unknown = 2, // the check failed otherwise; never treated as gone
};

// The real check: kill(pid, 0). Any thread; does not block.
ProcessState processState(std::uint32_t pid);

// The engine's seam over processState, so that tests can stage exited processes.
using ProcessStateQuery = std::function<ProcessState(std::uint32_t pid)>;

} // namespace quavermint
