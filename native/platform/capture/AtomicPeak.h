#pragma once

#include <atomic>

namespace quavermint {

// Raises `peak` to `value` when `value` is larger. Two IO threads (the main aggregate's and the
// probe's) may raise the same peak at once: a compare-and-swap loop keeps the larger of both.
// Lock-free, real-time safe. Relaxed: a peak is a lone number that the watchdog samples once a
// second; nothing else is published with it.
inline void raisePeak(std::atomic<float>& peak, float value) noexcept
{
    float seen = peak.load(std::memory_order_relaxed);
    while (value > seen && !peak.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

} // namespace quavermint
