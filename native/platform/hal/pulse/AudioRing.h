#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace quavermint::hal::pulse {

// A ring of interleaved float frames between one producer and one consumer thread: the pa main
// loop writes what a record stream delivers, an IO thread reads it. Lock-free and allocation-free
// once allocated.
//
// When full, write() keeps what fits and drops the rest (the consumer is late or stopped); the
// consumer bounds its own latency with skip().
class AudioRing final {
public:
    AudioRing() = default;
    AudioRing(const AudioRing&) = delete;
    AudioRing& operator=(const AudioRing&) = delete;

    // Sizes the ring and empties it. Neither side may use the ring meanwhile.
    void allocate(std::uint32_t channels, std::uint32_t capacityFrames);
    std::uint32_t channels() const noexcept { return channels_; }
    std::uint32_t capacityFrames() const noexcept { return capacity_; }

    // --- producer --------------------------------------------------------------------------------
    // Appends up to `frames` frames; answers how many fitted.
    std::uint32_t write(const float* interleaved, std::uint32_t frames) noexcept;
    std::uint32_t writeSilence(std::uint32_t frames) noexcept;

    // --- consumer --------------------------------------------------------------------------------
    std::uint32_t readable() const noexcept;
    // Adds (mixes) up to `frames` frames into `interleaved`; answers how many it added.
    std::uint32_t readAdd(float* interleaved, std::uint32_t frames) noexcept;
    // Copies up to `frames` frames into `interleaved`; answers how many it copied.
    std::uint32_t read(float* interleaved, std::uint32_t frames) noexcept;
    // Drops up to `frames` of the oldest frames.
    void skip(std::uint32_t frames) noexcept;
    void discardAll() noexcept { skip(readable()); }

private:
    template <bool Add>
    std::uint32_t take(float* interleaved, std::uint32_t frames) noexcept;
    std::uint32_t put(const float* interleaved, std::uint32_t frames) noexcept;

    std::vector<float> samples_;
    std::uint32_t channels_ = 0;
    std::uint32_t capacity_ = 0; // frames
    // Frame counters that only grow. The producer writes `written_`, the consumer `read_`; each
    // publishes with release and reads the other's with acquire, so the samples between them are
    // complete when seen.
    alignas(64) std::atomic<std::uint64_t> written_{0};
    alignas(64) std::atomic<std::uint64_t> read_{0};
};

} // namespace quavermint::hal::pulse
