#pragma once

// The host's own look at the service's ring, only to know when the device has audio to play: the IO
// engine sleeps until the service writes the ring (RingWriteSignal.h) and runs a cycle as soon as a
// whole buffer waits for the device's reader slot, instead of on a timer that runs beside the
// service's writes and adds up to a cycle of delay. The driver itself still reads the ring; this
// mapping never changes it beyond the signal's waiter count.
//
// The ring is found by its name and followed when the name leads to a new one (a restarted
// service); looking costs system calls, so it happens at most once a second.
//
// IO thread only.
#include "core/ring/SharedRingMapping.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace quavermint::driverhost {

class RingDoorbell final {
public:
    using Clock = std::chrono::steady_clock;

    // An empty name: no ring is ever looked for (every wait is a plain sleep).
    explicit RingDoorbell(std::string ringName);

    // Maps the ring, or follows the name to a new one, when a second has passed since the last look.
    void lookForRing(Clock::time_point now);
    bool hasRing() const { return static_cast<bool>(mapping); }

    // The write signal's value now (0 without a ring).
    std::uint32_t signal() const;
    // True when the device's slot has at least `frames` whole frames of the ring's format unread
    // (or the ring was reset under it: the driver then starts again from its start).
    bool bufferWaiting(std::uint32_t frames) const;
    // How far the device's slot has read (0 without a ring).
    std::uint64_t deviceReadPosition() const;

    // Sleeps until the signal moves on from `seen` or `deadline` passes. Without a ring: returns at
    // once (the caller sleeps its own way, interruptible).
    void waitForWrite(std::uint32_t seen, Clock::time_point deadline);

private:
    std::string name;
    SharedRingMapping mapping;
    std::optional<Clock::time_point> lastLook;
};

} // namespace quavermint::driverhost
