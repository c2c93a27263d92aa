#include "core/ring/SharedAudioBuffer.h"

#include "core/ring/RingAtomics.h"

#include <algorithm>

namespace quavermint {

using ring_detail::atomicField;

namespace {

constexpr std::uint32_t kMinChannels = 1;
constexpr std::uint32_t kMaxChannels = 16;
constexpr std::uint32_t kMinRate = 8000;
constexpr std::uint32_t kMaxRate = 384000;

// Moves a slot's read position up to `floor` unless its reader (or a newer capture) already moved
// it further; the owning reader updates the same word with compare-and-swap, so neither update can
// undo the other.
void pushReadPosTo(SharedAudioBuffer& ring, int slot, std::uint64_t floor) noexcept {
    auto readPos = atomicField(ring.readPos[slot]);
    std::uint64_t current = readPos.load(std::memory_order_relaxed);
    while (current < floor &&
           !readPos.compare_exchange_weak(current, floor, std::memory_order_relaxed, std::memory_order_relaxed)) {
    }
}

} // namespace

RingFormat ringFormat(const SharedAudioBuffer& ring) noexcept {
    RingFormat format;
    const std::uint32_t channels = atomicField(ring.channels).load(std::memory_order_relaxed);
    format.channels = channels == 0 ? 2 : std::clamp(channels, kMinChannels, kMaxChannels);
    const std::uint32_t rate = atomicField(ring.sampleRate).load(std::memory_order_relaxed);
    format.sampleRate = rate == 0 ? 0 : std::clamp(rate, kMinRate, kMaxRate);
    return format;
}

void initSharedAudioBuffer(SharedAudioBuffer& ring) noexcept {
    atomicField(ring.heartbeat).store(0, std::memory_order_relaxed);
    atomicField(ring.sampleRate).store(0, std::memory_order_relaxed);
    atomicField(ring.channels).store(0, std::memory_order_relaxed);
    atomicField(ring.reserved).store(0, std::memory_order_relaxed);
    atomicField(ring.slotMask).store(1u << kDeviceSlot, std::memory_order_relaxed);
    atomicField(ring.finalWritePos).store(0, std::memory_order_relaxed);
    for (int slot = 0; slot < kRingSlots; ++slot) {
        atomicField(ring.slotHeartbeat[slot]).store(0, std::memory_order_relaxed);
        atomicField(ring.readPos[slot]).store(0, std::memory_order_relaxed);
    }
    atomicField(ring.writePos).store(0, std::memory_order_relaxed);
    std::fill(std::begin(ring.unused), std::end(ring.unused), std::uint8_t{0});
    std::fill(std::begin(ring.data), std::end(ring.data), std::uint8_t{0});
    // Last, with release: a reader that sees version 6 sees an initialised header.
    atomicField(ring.layoutVersion).store(kRingLayoutVersion, std::memory_order_release);
}

std::uint32_t beatSharedAudioBuffer(SharedAudioBuffer& ring) noexcept {
    return atomicField(ring.heartbeat).fetch_add(1, std::memory_order_relaxed) + 1;
}

void resetSharedAudioBufferForCapture(SharedAudioBuffer& ring) noexcept {
    atomicField(ring.writePos).store(0, std::memory_order_release);
    atomicField(ring.finalWritePos).store(0, std::memory_order_relaxed);
    for (int slot = 0; slot < kRingSlots; ++slot) {
        atomicField(ring.readPos[slot]).store(0, std::memory_order_relaxed);
    }
    publishSharedAudioFormat(ring, 0, 0);
}

void publishSharedAudioFormat(SharedAudioBuffer& ring, std::uint32_t sampleRate, std::uint32_t channels) noexcept {
    atomicField(ring.sampleRate).store(sampleRate, std::memory_order_relaxed);
    atomicField(ring.channels).store(channels, std::memory_order_relaxed);
}

std::uint64_t storeFinalWritePos(SharedAudioBuffer& ring) noexcept {
    const std::uint64_t written = loadWritePos(ring);
    atomicField(ring.finalWritePos).store(written, std::memory_order_release);
    return written;
}

std::uint32_t loadHeartbeat(const SharedAudioBuffer& ring) noexcept {
    return atomicField(ring.heartbeat).load(std::memory_order_relaxed);
}

std::uint64_t loadWritePos(const SharedAudioBuffer& ring) noexcept {
    // Acquire: the audio bytes below the position are visible once the position is.
    return atomicField(ring.writePos).load(std::memory_order_acquire);
}

std::uint64_t loadFinalWritePos(const SharedAudioBuffer& ring) noexcept {
    return atomicField(ring.finalWritePos).load(std::memory_order_acquire);
}

std::uint32_t loadSlotMask(const SharedAudioBuffer& ring) noexcept {
    return atomicField(ring.slotMask).load(std::memory_order_relaxed);
}

std::uint64_t loadReadPos(const SharedAudioBuffer& ring, int slot) noexcept {
    return atomicField(ring.readPos[slot]).load(std::memory_order_relaxed);
}

std::uint16_t loadSlotHeartbeat(const SharedAudioBuffer& ring, int slot) noexcept {
    return atomicField(ring.slotHeartbeat[slot]).load(std::memory_order_relaxed);
}

void writeSharedAudioBuffer(SharedAudioBuffer& ring, const void* bytes, std::size_t length) noexcept {
    if (bytes == nullptr || length == 0 || length > kRingDataBytes) {
        return;
    }
    // Only this thread stores writePos.
    const std::uint64_t written = atomicField(ring.writePos).load(std::memory_order_relaxed);
    const std::uint32_t mask = loadSlotMask(ring);

    // The largest unread backlog among the slots in use. A read position ahead of the writer (a
    // reader that has not yet seen a new capture's reset) has nothing unread.
    std::uint64_t backlog = 0;
    for (int slot = 0; slot < kRingSlots; ++slot) {
        if ((mask & (1u << slot)) != 0) {
            const std::uint64_t readPos = loadReadPos(ring, slot);
            if (readPos < written) {
                backlog = std::max(backlog, written - readPos);
            }
        }
    }
    if (backlog + length > kRingDataBytes) {
        // Drop-oldest. backlog <= written, so the floor is above 0.
        const std::uint64_t floor = written + length - kRingDataBytes;
        for (int slot = 0; slot < kRingSlots; ++slot) {
            if ((mask & (1u << slot)) != 0) {
                pushReadPosTo(ring, slot, floor);
            }
        }
    }

    // The pushes above happen before the copies: the copies are release stores, so a reader that
    // copied any overwritten byte then fails its compare-and-swap of the pushed read position.
    const auto* source = static_cast<const std::uint8_t*>(bytes);
    const std::size_t offset = static_cast<std::size_t>(written % kRingDataBytes);
    const std::size_t first = std::min(length, kRingDataBytes - offset);
    ring_detail::copyIntoShared(ring.data + offset, source, first);
    ring_detail::copyIntoShared(ring.data, source + first, length - first);

    // Release: the bytes are visible before the position that covers them.
    atomicField(ring.writePos).store(written + length, std::memory_order_release);
}

} // namespace quavermint
