#pragma once

// Reader slots of the shared audio ring. Slots 1..15 are claimed by the readers that are not the
// virtual device; a reader stamps its slot's heartbeat regularly (more often than every 60 s) and
// releases the slot when done. When every slot is in use, a slot whose heartbeat is older than 60 s
// is taken over; the old holder then finds out at its next stamp and its release leaves the new
// holder's slot alone.
//
// Stamps are wall-clock seconds mod 65536, passed in so tests can drive the clock. Any thread, any
// process; lock-free, no system calls, no logging.
#include "core/ring/RingReader.h"
#include "core/ring/SharedAudioBuffer.h"

#include <cstdint>
#include <ctime>

namespace quavermint {

// Seconds mod 65536 as a slot heartbeat. 0 means "free" in the header, so the one second in 65536
// that would give 0 gives 1.
std::uint16_t ringStamp(std::time_t unixSeconds) noexcept;
// ringStamp of the wall clock now.
std::uint16_t ringStampNow() noexcept;

// Claims the lowest free slot of 1..15 (compare-and-swap on slotMask; concurrent claimers get
// different slots), or takes over a stale one, and starts it at the present write position (no
// backlog). Returns a reader with slot -1 when every slot is in use and none is stale.
RingReader claimReaderSlot(SharedAudioBuffer& ring, std::uint16_t now) noexcept;

// The reader's sign of life. Returns false, and drops the reader's slot (slot -1), when another
// reader took the slot over meanwhile; the device slot needs no stamp and always returns true.
bool stampReaderSlot(SharedAudioBuffer& ring, RingReader& reader, std::uint16_t now) noexcept;

// A sign of life for a slot in use, given by a thread that reads it for its holder (which keeps the
// claim and frees it): the heartbeat becomes `now` unless the slot is free (0) meanwhile, so a slot
// freed at that moment stays free. False when the slot is out of 1..15 or free.
bool refreshSlotHeartbeat(SharedAudioBuffer& ring, int slot, std::uint16_t now) noexcept;

// Frees the reader's slot (heartbeat 0, then its mask bit cleared) only while the reader's own stamp
// is still there; a slot taken over by another reader is left alone. Never frees the device slot.
// The reader holds no slot afterwards. Returns true when the slot was freed.
bool releaseReaderSlot(SharedAudioBuffer& ring, RingReader& reader) noexcept;

} // namespace quavermint
