#pragma once

namespace quavermint::hal::pulse {

// Real-time priorities of our threads: IO threads above the pa main loop that feeds them, both
// below the sound server's own real-time threads (PulseAudio uses 5 and up).
inline constexpr int kIoThreadPriority = 4;
inline constexpr int kLoopThreadPriority = 3;

// Asks for real-time scheduling (SCHED_FIFO at `priority`) for the calling thread. Best effort:
// without the right (RLIMIT_RTPRIO, CAP_SYS_NICE) it answers false and the thread runs on at
// normal priority. Call it once, at the top of the thread, before its first cycle.
bool promoteToRealtime(int priority = kIoThreadPriority) noexcept;
// Back to the normal time-sharing priority for the calling thread; answers whether it took.
bool demoteFromRealtime() noexcept;

} // namespace quavermint::hal::pulse
