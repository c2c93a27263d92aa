#pragma once

// The one routine every reader of the shared audio ring reads with: the virtual-device driver (slot
// 0), the application's recorder and level monitor and the plug-in (claimed slots, RingReaderSlot.h).
// It applies the reader duties so no reader has to re-implement them:
//   - load the write position (acquire) before the slot's read position;
//   - follow a new capture that reset the positions;
//   - move up to the oldest byte still in the ring when further behind than the capacity;
//   - copy at most one wrap, a whole number of frames, inside the data area only;
//   - re-check after copying that the writer did not overwrite the bytes meanwhile, and advance the
//     read position with compare-and-swap (the writer pushes it with compare-and-swap too): a read
//     that loses the race is discarded and tried again.
#include "core/ring/SharedAudioBuffer.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

namespace quavermint {

// One reader's hold on the ring. Plain data, owned by the reader; not shared between threads.
struct RingReader {
    int slot = -1;            // 1..15 when claimed, kDeviceSlot for the driver, -1 when holding none
    std::uint16_t stamp = 0;  // the heartbeat this reader last wrote into its slot (0 for the device slot)
    std::uint64_t cursor = 0; // the stream position this reader continues from

    bool holdsSlot() const { return slot >= 0 && slot < kRingSlots; }
};

// What one read did.
struct RingRead {
    std::size_t bytes = 0;       // copied into the destination; a whole number of frames
    std::uint64_t lostBytes = 0; // skipped since the previous read: pushed forward by the writer, or
                                 // moved up because the reader was more than the capacity behind
    bool restarted = false;      // a new capture reset the positions; the cursor followed them
};

inline constexpr std::uint64_t kNoReadLimit = std::numeric_limits<std::uint64_t>::max();

// The driver's view of slot 0: never claimed, stamped or released; starts where slot 0 stands.
RingReader deviceSlotReader(const SharedAudioBuffer& ring) noexcept;

// Copies the reader's unread audio into `destination`: at most its size, never past the stream
// position `limit` (finalWritePos, or a write position noted when a stop was asked for, when
// draining), in whole frames of `frameBytes` (1..64; ringFormat(ring).frameBytes() normally).
// Any thread of the reader, real time: no locks, no allocation, no system calls, no logging; never
// waits for the writer. Returns with nothing copied when there is nothing new, when the reader
// holds no slot, or when the writer kept overwriting the bytes (a few attempts at most).
RingRead readSharedAudioBuffer(SharedAudioBuffer& ring, RingReader& reader, std::span<std::byte> destination,
                               std::size_t frameBytes, std::uint64_t limit = kNoReadLimit) noexcept;

// Moves the reader's read position back by up to `bytes`, for a reader that read ahead and used less
// of it: never below 0, never more than the capacity behind the write position, and only while the
// position is still where this reader's last read left it (neither pushed by the writer nor reset
// by a new capture). Same thread rules as readSharedAudioBuffer. Returns the bytes given back.
std::uint64_t giveBackSharedAudioBuffer(SharedAudioBuffer& ring, RingReader& reader, std::uint64_t bytes) noexcept;

// Moves the reader's read position forward so that at most `keepBytes` of unread audio stay (whole
// frames of `frameBytes`, counted back from the write position): for a reader that would rather
// drop a backlog than play it late. Same thread rules as readSharedAudioBuffer; it loses to the
// writer and to a new capture as reads do. Returns the bytes skipped.
std::uint64_t skipSharedAudioBuffer(SharedAudioBuffer& ring, RingReader& reader, std::uint64_t keepBytes,
                                    std::size_t frameBytes) noexcept;

} // namespace quavermint
