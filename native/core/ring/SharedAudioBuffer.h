#pragma once

// The shared audio ring: one POSIX shared-memory object that the service writes and any number of
// readers in other processes map. This header is the single definition of its layout; the
// operations live next to it (SharedAudioWriter.h, RingReaderSlot.h, RingReader.h,
// SharedRingMapping.h).
//
// Nothing here logs, locks or allocates: the virtual-device driver and the plug-in's audio thread
// use it as well as the service. Every field that more than one process touches is accessed as an
// aligned atomic of its natural width (see RingAtomics.h); never read or write the fields directly.
#include <cstddef>
#include <cstdint>

namespace quavermint {

inline constexpr std::uint32_t kRingLayoutVersion = 6;
inline constexpr std::size_t kRingHeaderBytes = 256;
inline constexpr std::size_t kRingDataBytes = 786'432; // the capacity: 2.048 s of stereo float at 48 kHz
inline constexpr std::size_t kRingBytes = kRingHeaderBytes + kRingDataBytes;
inline constexpr int kRingSlots = 16;
// Slot 0 belongs to the virtual input device: marked in use at creation, never claimed or freed.
inline constexpr int kDeviceSlot = 0;
// A claimed slot whose heartbeat is older than this many seconds may be taken over.
inline constexpr std::uint16_t kStaleSlotSeconds = 60;

// The mapped object, little-endian, exactly kRingBytes long.
struct SharedAudioBuffer {
    std::uint32_t layoutVersion;             // 6
    std::uint32_t heartbeat;                 // incremented by the service once a second; wraps
    std::uint32_t sampleRate;                // 0 while no capture runs
    std::uint32_t channels;                  // 0 while idle (readers take 0 as 2)
    std::uint32_t reserved;                  // written 0, never read
    std::uint32_t slotMask;                  // bit i set = reader slot i in use
    std::uint64_t finalWritePos;             // writePos when the last capture stopped; 0 while capturing
    std::uint16_t slotHeartbeat[kRingSlots]; // wall-clock seconds mod 65536 of the last sign of life; 0 = free
    std::uint64_t writePos;                  // bytes written since the capture started
    std::uint8_t unused[56];
    std::uint64_t readPos[kRingSlots];       // per slot: bytes consumed, same scale as writePos
    alignas(8) std::uint8_t data[kRingDataBytes]; // interleaved 32-bit float samples, used as a ring
};

static_assert(sizeof(SharedAudioBuffer) == kRingBytes);
static_assert(offsetof(SharedAudioBuffer, layoutVersion) == 0);
static_assert(offsetof(SharedAudioBuffer, heartbeat) == 4);
static_assert(offsetof(SharedAudioBuffer, sampleRate) == 8);
static_assert(offsetof(SharedAudioBuffer, channels) == 12);
static_assert(offsetof(SharedAudioBuffer, reserved) == 16);
static_assert(offsetof(SharedAudioBuffer, slotMask) == 20);
static_assert(offsetof(SharedAudioBuffer, finalWritePos) == 24);
static_assert(offsetof(SharedAudioBuffer, slotHeartbeat) == 32);
static_assert(offsetof(SharedAudioBuffer, writePos) == 64);
static_assert(offsetof(SharedAudioBuffer, readPos) == 128);
static_assert(offsetof(SharedAudioBuffer, data) == kRingHeaderBytes);

// The audio format a reader may rely on, whatever the header says: channels 0 read as 2 and are
// clamped to 1..16; a rate of 0 means idle and stays 0, any other rate is clamped to 8000..384000.
struct RingFormat {
    std::uint32_t sampleRate = 0;
    std::uint32_t channels = 2;
    std::size_t frameBytes() const { return std::size_t{channels} * sizeof(float); }
};

// Any thread, any process. Reads the header's format and makes it safe to use.
RingFormat ringFormat(const SharedAudioBuffer& ring) noexcept;

// Service only, at creation: version 6, slot 0 marked, every other field and the data zeroed.
void initSharedAudioBuffer(SharedAudioBuffer& ring) noexcept;

// Service main thread, once a second. Atomic add (other processes read the word); returns the new
// value.
std::uint32_t beatSharedAudioBuffer(SharedAudioBuffer& ring) noexcept;

// Service main thread, before a new capture's pipeline runs: writePos, finalWritePos and every
// readPos = 0, sampleRate and channels = 0.
void resetSharedAudioBufferForCapture(SharedAudioBuffer& ring) noexcept;

// Service main thread, once the pipeline runs (the output format) and after it stopped (0, 0).
void publishSharedAudioFormat(SharedAudioBuffer& ring, std::uint32_t sampleRate, std::uint32_t channels) noexcept;

// Service main thread, after the pipeline stopped: finalWritePos = writePos. Returns the value.
std::uint64_t storeFinalWritePos(SharedAudioBuffer& ring) noexcept;

// Any thread, any process: the header words readers watch.
std::uint32_t loadHeartbeat(const SharedAudioBuffer& ring) noexcept;
std::uint64_t loadWritePos(const SharedAudioBuffer& ring) noexcept; // acquire
std::uint64_t loadFinalWritePos(const SharedAudioBuffer& ring) noexcept;
std::uint32_t loadSlotMask(const SharedAudioBuffer& ring) noexcept;
std::uint64_t loadReadPos(const SharedAudioBuffer& ring, int slot) noexcept;
std::uint16_t loadSlotHeartbeat(const SharedAudioBuffer& ring, int slot) noexcept;

// The writer, one call per delivered buffer, from the one thread that delivers audio to the ring.
// IO thread, real time: no locks, no allocation, no system calls, no logging. An empty write or one
// longer than the capacity is ignored. A reader that would lose unread bytes is pushed forward
// (drop-oldest); the writer never waits for a reader.
void writeSharedAudioBuffer(SharedAudioBuffer& ring, const void* bytes, std::size_t length) noexcept;

} // namespace quavermint
