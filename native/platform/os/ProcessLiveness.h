#pragma once

// Has a process ended? The question the menu-bar application asks of the process ids it told the
// service to capture. Signal 0 alone is not enough on Linux: it succeeds on a zombie, a process
// that has exited but that its parent has not reaped yet, and such a process plays nothing.
#include <cstdint>
#include <filesystem>

namespace quavermint::os {

// True while `pid` names a process that has not ended: kill(pid, 0) succeeds, or fails with EPERM
// (a process of another user still runs), and /proc does not show it as a zombie (state Z or X).
// Pid 0 and ids beyond pid_t's range count as ended. Any thread; reads one small /proc file.
bool isProcessRunning(std::uint32_t pid);

// The one-letter state of `pid` from "<procRoot>/<pid>/stat" ('R', 'S', 'Z', ...); 0 when the file
// cannot be read or parsed.
char processStateLetter(std::uint32_t pid, const std::filesystem::path& procRoot = "/proc");

} // namespace quavermint::os
