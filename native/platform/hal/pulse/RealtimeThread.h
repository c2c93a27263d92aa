#pragma once

namespace quavermint::hal::pulse {

// Asks for real-time scheduling (SCHED_FIFO, a low real-time priority) for the calling thread.
// Best effort: without the right (RLIMIT_RTPRIO, CAP_SYS_NICE) it answers false and the thread
// runs on at normal priority. Call it once, at the top of an IO thread, before its first cycle.
bool promoteToRealtime() noexcept;

} // namespace quavermint::hal::pulse
