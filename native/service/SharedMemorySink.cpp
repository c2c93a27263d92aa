/*
 * Puts each finished buffer into the shared ring, signals the write, and then measures the same
 * bytes for the meters and counters. The signal follows the write so that whoever it wakes finds
 * the new data. A null ring skips only the writing; the metering goes on.
 */
#include "service/SharedMemorySink.h"

#include "core/ring/RingWriteSignal.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quavermint {

SharedMemorySink::SharedMemorySink(SharedAudioBuffer* ring, std::uint32_t channels,
                                   std::atomic<std::uint32_t>* buffersDelivered,
                                   std::atomic<std::uint32_t>* signalBuffers, std::atomic<float>* peakLeft,
                                   std::atomic<float>* peakRight)
    : buffersDelivered(buffersDelivered), signalBuffers(signalBuffers), ring(ring), peakLeft(peakLeft),
      peakRight(peakRight), channels(channels) {}

void SharedMemorySink::push(int, const std::shared_ptr<MediaPacketSample>& packet) {
    if (!packet || packet->data == nullptr || packet->size == 0) {
        return;
    }
    if (ring != nullptr) {
        writeSharedAudioBuffer(*ring, packet->data, static_cast<std::size_t>(packet->size));
        signalSharedAudioWrite(*ring);
    }
    updatePeakMeters(packet->data, packet->size);
}

void SharedMemorySink::updatePeakMeters(const std::uint8_t* samples, std::uint64_t bytes) noexcept {
    // Zero channels would divide by zero below. Returning here also skips both buffer counters.
    if (peakLeft == nullptr || peakRight == nullptr || channels == 0) {
        return;
    }
    // A trailing partial frame is ignored; the packet's bytes need not be float-aligned.
    const std::uint64_t frames = (bytes / sizeof(float)) / channels;
    // For stereo a frame is 8 bytes: a packet of 4100 bytes holds 1025 floats, so 512 whole
    // frames.
    const std::size_t frameBytes = std::size_t{channels} * sizeof(float);
    float left = 0.0f;
    float right = 0.0f;
    // Only the first two channels are measured; sound in a third or later one moves no meter and
    // does not count as signal.
    for (std::uint64_t frame = 0; frame < frames; ++frame) {
        const std::uint8_t* at = samples + frame * frameBytes;
        float sample = 0.0f;
        std::memcpy(&sample, at, sizeof sample);
        // The running peak comes first because std::max then keeps it when the sample is NaN.
        left = std::max(left, std::fabs(sample));
        if (channels >= 2) {
            std::memcpy(&sample, at + sizeof(float), sizeof sample);
            right = std::max(right, std::fabs(sample));
        }
    }
    if (channels < 2) {
        right = left; // mono: both meters show the one channel
    }

    if (buffersDelivered != nullptr) {
        buffersDelivered->fetch_add(1, std::memory_order_relaxed);
    }
    if (signalBuffers != nullptr && (left > 0.0f || right > 0.0f)) {
        signalBuffers->fetch_add(1, std::memory_order_relaxed);
    }
    // Only this thread writes the meters while a capture runs.
    peakLeft->store(std::max(peakLeft->load(std::memory_order_relaxed) * kPeakDecayPerBuffer, left),
                    std::memory_order_relaxed);
    // A louder buffer shows at once and a quieter one lets the meter fall: from 0.5, a peak of 0.1
    // gives 0.48, while 0.9 gives 0.9.
    peakRight->store(std::max(peakRight->load(std::memory_order_relaxed) * kPeakDecayPerBuffer, right),
                     std::memory_order_relaxed);
}

} // namespace quavermint
