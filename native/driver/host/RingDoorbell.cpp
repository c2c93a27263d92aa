/*
 * Follows a named shared ring and compares its write and read positions to tell when the device's
 * slot has a buffer to play; take signal() before bufferWaiting() and pass it to waitForWrite(),
 * so that a write landing in between ends the wait.
 */
#include "driver/host/RingDoorbell.h"

#include "core/ring/RingWriteSignal.h"

namespace quavermint::driverhost {

namespace {

constexpr auto kLookInterval = std::chrono::seconds(1);

} // namespace

RingDoorbell::RingDoorbell(std::string ringName) : name(std::move(ringName)) {}

void RingDoorbell::lookForRing(Clock::time_point now) {
    if (name.empty() || (lastLook && now - *lastLook < kLookInterval)) {
        return;
    }
    // Stamped before the outcome is known, so a failed look also waits out the interval.
    lastLook = now;
    if (mapping && SharedRingMapping::identityOf(name) == mapping.identity()) {
        return;
    }
    mapping.reset();
    SharedRingMapping opened = SharedRingMapping::open(name);
    if (opened && opened.layoutMatches()) {
        mapping = std::move(opened);
    }
}

std::uint32_t RingDoorbell::signal() const { return mapping ? loadWriteSignal(*mapping) : 0; }

bool RingDoorbell::bufferWaiting(std::uint32_t frames) const {
    if (!mapping) {
        return false;
    }
    const std::uint64_t bytes = std::uint64_t{frames} * ringFormat(*mapping).frameBytes();
    const std::uint64_t written = loadWritePos(*mapping); // first: the read position is never older
    const std::uint64_t read = loadReadPos(*mapping, kDeviceSlot);
    // Testing for a reset ring first keeps the unsigned subtraction from wrapping. With 8-byte
    // frames, 480 frames need 3840 unread bytes.
    return written < read || written - read >= bytes;
}

std::uint64_t RingDoorbell::deviceReadPosition() const {
    return mapping ? loadReadPos(*mapping, kDeviceSlot) : 0;
}

void RingDoorbell::waitForWrite(std::uint32_t seen, Clock::time_point deadline) {
    if (mapping) {
        waitForSharedAudioWrite(*mapping, seen, deadline - Clock::now());
    }
}

} // namespace quavermint::driverhost
