/*
 * Claims, renews and frees reader slots with lock-free operations on the shared slotMask and
 * slotHeartbeat. The heartbeat doubles as proof of ownership: a reader remembers the stamp it last
 * stored, and renewing or releasing succeeds only by compare-and-swap from that value. A claim
 * sets the mask bit before the heartbeat, and a release undoes them in the opposite order.
 */
#include "core/ring/RingReaderSlot.h"

#include "core/ring/RingAtomics.h"

#include <bit>

namespace quavermint {

using ring_detail::atomicField;

namespace {

constexpr std::uint32_t kClaimableSlots = 0xFFFEu; // bits 1..15

// Starting at the writer's present position, in the private cursor and in the shared readPos
// alike, gives the new reader no backlog for the writer to count.
RingReader startSlot(SharedAudioBuffer& ring, int slot, std::uint16_t stamp) noexcept {
    RingReader reader;
    reader.slot = slot;
    reader.stamp = stamp;
    reader.cursor = loadWritePos(ring);
    atomicField(ring.readPos[slot]).store(reader.cursor, std::memory_order_release);
    return reader;
}

bool isStale(std::uint16_t heartbeat, std::uint16_t now) noexcept {
    // Modulo 65536, so a stamp taken just before the counter wrapped is still recent.
    const auto age = static_cast<std::uint16_t>(now - heartbeat);
    // A heartbeat of 0 is never stale, since that slot is free or its claimer has yet to stamp it.
    // With heartbeat 65530 and now 5 the age is 11, so still recent; an age of 60 is kept and 61
    // is stale.
    return heartbeat != 0 && age > kStaleSlotSeconds;
}

} // namespace

std::uint16_t ringStamp(std::time_t unixSeconds) noexcept {
    const auto stamp = static_cast<std::uint16_t>(static_cast<std::uint64_t>(unixSeconds) & 0xFFFFu);
    return stamp == 0 ? 1 : stamp;
}

std::uint16_t ringStampNow() noexcept {
    return ringStamp(std::time(nullptr));
}

RingReader claimReaderSlot(SharedAudioBuffer& ring, std::uint16_t now) noexcept {
    // A stored 0 would read as a free slot, so the claim would look released.
    if (now == 0) {
        now = 1;
    }
    auto slotMask = atomicField(ring.slotMask);
    std::uint32_t mask = slotMask.load(std::memory_order_acquire);
    for (;;) {
        // With mask 0x0007 this gives 0xFFF8, whose lowest set bit makes slot 3 the one to claim.
        const std::uint32_t free = ~mask & kClaimableSlots;
        if (free == 0) {
            break;
        }
        const int slot = std::countr_zero(free);
        if (slotMask.compare_exchange_weak(mask, mask | (1u << slot), std::memory_order_acq_rel,
                                           std::memory_order_acquire)) {
            // A release zeroes the heartbeat before it clears the bit, so until this store a
            // takeover search finds 0 here and passes the slot over.
            atomicField(ring.slotHeartbeat[slot]).store(now, std::memory_order_relaxed);
            return startSlot(ring, slot, now);
        }
        // `mask` now holds the value another claimer left; search again.
    }

    for (int slot = 1; slot < kRingSlots; ++slot) {
        if ((mask & (1u << slot)) == 0) {
            continue;
        }
        auto heartbeat = atomicField(ring.slotHeartbeat[slot]);
        std::uint16_t seen = heartbeat.load(std::memory_order_relaxed);
        // Swapping from the value just judged stale lets one claimer win; if the holder stamped,
        // or another claimer got here first, the swap fails and the search moves on.
        if (isStale(seen, now) &&
            heartbeat.compare_exchange_strong(seen, now, std::memory_order_acq_rel, std::memory_order_relaxed)) {
            return startSlot(ring, slot, now); // the mask bit stays set
        }
    }
    return RingReader{};
}

bool stampReaderSlot(SharedAudioBuffer& ring, RingReader& reader, std::uint16_t now) noexcept {
    if (reader.slot == kDeviceSlot) {
        return true;
    }
    if (!reader.holdsSlot()) {
        return false;
    }
    if (now == 0) {
        now = 1;
    }
    // If this reader last stored 100 and a claimer took the slot over at 170, the swap from 100
    // fails and leaves the 170 in place.
    std::uint16_t expected = reader.stamp;
    if (atomicField(ring.slotHeartbeat[reader.slot])
            .compare_exchange_strong(expected, now, std::memory_order_acq_rel, std::memory_order_relaxed)) {
        reader.stamp = now;
        return true;
    }
    reader = RingReader{}; // taken over: the slot, its position and its bit are the new holder's
    return false;
}

bool releaseReaderSlot(SharedAudioBuffer& ring, RingReader& reader) noexcept {
    const int slot = reader.slot;
    const std::uint16_t stamp = reader.stamp;
    // Cleared whatever the outcome, so releasing the same reader twice ends at the range check
    // below.
    reader = RingReader{};
    if (slot < 1 || slot >= kRingSlots) {
        return false;
    }
    std::uint16_t expected = stamp;
    // This swap must come before the bit is cleared, because it proves the slot is still ours; the
    // other order could clear the bit of a reader that took over.
    if (!atomicField(ring.slotHeartbeat[slot])
             .compare_exchange_strong(expected, 0, std::memory_order_acq_rel, std::memory_order_relaxed)) {
        return false;
    }
    atomicField(ring.slotMask).fetch_and(~(1u << slot), std::memory_order_acq_rel);
    return true;
}

bool refreshSlotHeartbeat(SharedAudioBuffer& ring, int slot, std::uint16_t now) noexcept {
    if (slot < 1 || slot >= kRingSlots) {
        return false;
    }
    if (now == 0) {
        now = 1;
    }
    auto heartbeat = atomicField(ring.slotHeartbeat[slot]);
    std::uint16_t seen = heartbeat.load(std::memory_order_relaxed);
    // A failed swap reloads `seen`, so the loop retries against a newer stamp and ends once a
    // release has written 0.
    while (seen != 0) {
        if (heartbeat.compare_exchange_weak(seen, now, std::memory_order_acq_rel, std::memory_order_relaxed)) {
            return true;
        }
    }
    return false;
}

} // namespace quavermint
