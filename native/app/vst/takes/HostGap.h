#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace quavermint {

// Some hosts release and re-prepare the plug-in's audio (a device or rate change) while a take
// runs. The take then stays open for kGraceMs: when the host comes back in time the record thread
// writes the missed time as silence (at most kGraceMs of it) before its next block; otherwise the
// take ends at its current length.
//
// Threads: suspend and resume on the host's thread, expire and clear on the message thread,
// takePendingBridge on the record thread. The caller's timer is started and stopped inside the
// callbacks, under this object's lock, so a timer and the state it watches always agree.
class HostGap final {
public:
    static constexpr double kGraceMs = 3000.0;

    // While recording and not yet suspended: notes `nowMs` and calls startTimer. True when it did.
    bool suspend(bool recording, double nowMs, const std::function<void()>& startTimer);
    // While suspended: calls stopTimer and leaves a gap for the record thread to bridge. Returns the
    // milliseconds since suspend, or nothing when the take was not suspended.
    std::optional<double> resume(double nowMs, const std::function<void()>& stopTimer);
    // The grace period ran out: true when the take was still suspended and must end now (the gap
    // is dropped, nothing will be bridged).
    bool expire();
    // The take stopped: forget any suspension and pending gap.
    void clear();

    struct Bridge {
        double gapMs;        // 0 ... kGraceMs
        std::int64_t frames; // the silence to write
    };
    // Once per resume: the silence owed for the time the host was away, at `sampleRate`.
    std::optional<Bridge> takePendingBridge(double nowMs, double sampleRate);

    bool isSuspended() const;

private:
    mutable std::mutex mutex; // guards suspended and the caller's timer start and stop
    bool suspended = false;
    // Written under the mutex before gapPending is set (release); read by the record thread after it
    // took gapPending (acquire).
    std::atomic<double> suspendedAtMs{0.0};
    std::atomic<bool> gapPending{false};
};

} // namespace quavermint
