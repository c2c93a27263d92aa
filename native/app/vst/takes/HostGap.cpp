/*
 * Tracks one host interruption: suspend marks it, then resume turns it into a pending gap, or
 * expire and clear drop it. The record thread claims the gap by an atomic exchange and so never
 * takes the mutex.
 */
#include "app/vst/takes/HostGap.h"

#include <algorithm>
#include <cmath>

namespace quavermint {

bool HostGap::suspend(bool recording, double nowMs, const std::function<void()>& startTimer)
{
    const std::lock_guard lock(mutex);
    if (!recording || suspended) {
        return false;
    }
    suspended = true;
    gapPending.store(false, std::memory_order_relaxed);
    suspendedAtMs.store(nowMs, std::memory_order_relaxed);
    startTimer();
    return true;
}

std::optional<double> HostGap::resume(double nowMs, const std::function<void()>& stopTimer)
{
    const std::lock_guard lock(mutex);
    if (!suspended) {
        return std::nullopt;
    }
    stopTimer();
    suspended = false;
    gapPending.store(true, std::memory_order_release); // publishes suspendedAtMs
    return nowMs - suspendedAtMs.load(std::memory_order_relaxed);
}

bool HostGap::expire()
{
    const std::lock_guard lock(mutex);
    // A timer callback that arrives after resume finds nothing suspended and leaves the pending
    // gap alone.
    if (!suspended) {
        return false;
    }
    suspended = false;
    gapPending.store(false, std::memory_order_relaxed);
    return true;
}

void HostGap::clear()
{
    const std::lock_guard lock(mutex);
    suspended = false;
    gapPending.store(false, std::memory_order_relaxed);
}

std::optional<HostGap::Bridge> HostGap::takePendingBridge(double nowMs, double sampleRate)
{
    if (!gapPending.exchange(false, std::memory_order_acquire)) {
        return std::nullopt;
    }
    // Measured up to this call, not to resume, so the wait for the next block counts too. At 48000
    // Hz, 250 ms gives 12000 frames, and 5000 ms is cut to 3000 ms, or 144000 frames.
    const double gapMs = std::clamp(nowMs - suspendedAtMs.load(std::memory_order_relaxed), 0.0, kGraceMs);
    return Bridge{gapMs, static_cast<std::int64_t>(std::llround(gapMs * 0.001 * sampleRate))};
}

bool HostGap::isSuspended() const
{
    const std::lock_guard lock(mutex);
    return suspended;
}

} // namespace quavermint
