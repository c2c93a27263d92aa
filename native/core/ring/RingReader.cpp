#include "core/ring/RingReader.h"

#include "core/ring/RingAtomics.h"

#include <algorithm>

namespace quavermint {

using ring_detail::atomicField;

namespace {

// A read that keeps losing to the writer gives up rather than spin on a real-time thread; the
// writer only wins when it laps the reader, which a few attempts outrun.
constexpr int kReadAttempts = 4;
constexpr std::size_t kMaxFrameBytes = 64; // 16 channels of float

std::uint64_t roundUp(std::uint64_t position, std::size_t frameBytes) noexcept {
    const std::uint64_t rest = position % frameBytes;
    return rest == 0 ? position : position + (frameBytes - rest);
}

void copyOut(const SharedAudioBuffer& ring, std::uint64_t from, std::byte* target, std::size_t length) noexcept {
    const std::size_t offset = static_cast<std::size_t>(from % kRingDataBytes);
    const std::size_t first = std::min(length, kRingDataBytes - offset);
    auto* out = reinterpret_cast<std::uint8_t*>(target);
    ring_detail::copyFromShared(out, ring.data + offset, first);
    ring_detail::copyFromShared(out + first, ring.data, length - first);
}

} // namespace

RingReader deviceSlotReader(const SharedAudioBuffer& ring) noexcept {
    RingReader reader;
    reader.slot = kDeviceSlot;
    reader.cursor = loadReadPos(ring, kDeviceSlot);
    return reader;
}

RingRead readSharedAudioBuffer(SharedAudioBuffer& ring, RingReader& reader, std::span<std::byte> destination,
                               std::size_t frameBytes, std::uint64_t limit) noexcept {
    RingRead result;
    if (!reader.holdsSlot()) {
        return result;
    }
    frameBytes = std::clamp<std::size_t>(frameBytes, 1, kMaxFrameBytes);
    auto readPos = atomicField(ring.readPos[reader.slot]);

    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        // The write position first: the read position loaded after it is never older than it.
        const std::uint64_t written = loadWritePos(ring);
        std::uint64_t position = readPos.load(std::memory_order_acquire);
        if (position > reader.cursor) {
            result.lostBytes += position - reader.cursor; // the writer pushed us forward
        } else if (position < reader.cursor) {
            result.restarted = true; // a new capture reset the positions
        }
        reader.cursor = position;

        if (written < position) {
            // A new capture restarted the write position and our slot has not been reset yet.
            if (readPos.compare_exchange_strong(position, written, std::memory_order_acq_rel)) {
                reader.cursor = written;
                result.restarted = true;
                return result;
            }
            continue;
        }

        // More than the capacity behind (or pushed to a partial frame): move up to the oldest whole
        // frame still in the ring.
        std::uint64_t start = position;
        if (written - position > kRingDataBytes) {
            start = written - kRingDataBytes;
        }
        start = std::min(roundUp(start, frameBytes), written);
        if (start != position) {
            if (!readPos.compare_exchange_strong(position, start, std::memory_order_acq_rel)) {
                continue;
            }
            result.lostBytes += start - position;
            reader.cursor = position = start;
        }

        const std::uint64_t end = std::min(written, limit);
        std::uint64_t length = end > position ? end - position : 0;
        length = std::min<std::uint64_t>(length, destination.size());
        length -= length % frameBytes;
        if (length == 0) {
            return result;
        }
        copyOut(ring, position, destination.data(), static_cast<std::size_t>(length));

        // The bytes are good only if the writer did not lap them while we copied: it would have
        // published a position past them plus the capacity, or pushed our read position first.
        if (loadWritePos(ring) > position + kRingDataBytes) {
            continue;
        }
        if (readPos.compare_exchange_strong(position, position + length, std::memory_order_acq_rel)) {
            reader.cursor = position + length;
            result.bytes = static_cast<std::size_t>(length);
            return result;
        }
        // Lost the race with the writer's push: discard the copy and read again from the new position.
    }
    return result;
}

std::uint64_t giveBackSharedAudioBuffer(SharedAudioBuffer& ring, RingReader& reader, std::uint64_t bytes) noexcept {
    if (!reader.holdsSlot() || bytes == 0) {
        return 0;
    }
    std::uint64_t position = reader.cursor;
    std::uint64_t target = position - std::min(bytes, position);
    const std::uint64_t written = loadWritePos(ring);
    if (written > target + kRingDataBytes) {
        target = written - kRingDataBytes; // bytes older than that are being overwritten
    }
    if (target >= position) {
        return 0;
    }
    if (!atomicField(ring.readPos[reader.slot]).compare_exchange_strong(position, target, std::memory_order_acq_rel)) {
        return 0; // the writer pushed the position, or a new capture reset it: nothing to give back
    }
    reader.cursor = target;
    return position - target;
}

std::uint64_t skipSharedAudioBuffer(SharedAudioBuffer& ring, RingReader& reader, std::uint64_t keepBytes,
                                    std::size_t frameBytes) noexcept {
    if (!reader.holdsSlot()) {
        return 0;
    }
    frameBytes = std::clamp<std::size_t>(frameBytes, 1, kMaxFrameBytes);
    keepBytes -= keepBytes % frameBytes;
    auto readPos = atomicField(ring.readPos[reader.slot]);
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        const std::uint64_t written = loadWritePos(ring);
        std::uint64_t position = readPos.load(std::memory_order_acquire);
        reader.cursor = position;
        if (written < position || written - position <= keepBytes) {
            return 0; // a new capture reset the positions, or there is no more than `keepBytes`
        }
        const std::uint64_t target = written - keepBytes;
        if (readPos.compare_exchange_strong(position, target, std::memory_order_acq_rel)) {
            reader.cursor = target;
            return target - position;
        }
    }
    return 0;
}

} // namespace quavermint
