/*
 * Moves interleaved float frames through a fixed block of samples used as a ring. Both write entry
 * points end in put() and both reads in take(), which differ in whether samples are stored,
 * zeroed, mixed or copied. Positions are running 64-bit frame counts, reduced modulo the capacity
 * when samples are addressed, so a full ring and an empty one stay distinct. allocate() has to
 * come first: at capacity zero, reads and writes transfer nothing.
 */
#include "platform/hal/pulse/AudioRing.h"

#include <algorithm>
#include <cstring>

namespace quavermint::hal::pulse {

void AudioRing::allocate(std::uint32_t channels, std::uint32_t capacityFrames)
{
    channels_ = channels;
    capacity_ = capacityFrames;
    // Widened before multiplying, so the sample count is not computed in 32 bits.
    samples_.assign(static_cast<std::size_t>(channels) * capacityFrames, 0.0f);
    written_.store(0, std::memory_order_relaxed);
    read_.store(0, std::memory_order_relaxed);
}

std::uint32_t AudioRing::write(const float* interleaved, std::uint32_t frames) noexcept
{
    return put(interleaved, frames);
}

std::uint32_t AudioRing::writeSilence(std::uint32_t frames) noexcept { return put(nullptr, frames); }

std::uint32_t AudioRing::put(const float* interleaved, std::uint32_t frames) noexcept
{
    if (capacity_ == 0) {
        return 0;
    }
    const std::uint64_t written = written_.load(std::memory_order_relaxed);
    // The acquire pairs with the consumer's release: slots it has given back are no longer being
    // read when they are overwritten here. A stale value makes the ring look fuller, which costs
    // room but overwrites nothing unread.
    const std::uint64_t used = written - read_.load(std::memory_order_acquire);
    const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, capacity_ - used));
    std::uint32_t done = 0;
    while (done < count) {
        const auto at = static_cast<std::uint32_t>((written + done) % capacity_);
        // A span ends at the physical end of the block, so a transfer takes at most two passes.
        // With capacity 8, written 14 and read 9, a request for 4 frames is cut to 3: two go to
        // slots 6 and 7, one to slot 0.
        const std::uint32_t span = std::min(count - done, capacity_ - at);
        float* target = samples_.data() + static_cast<std::size_t>(at) * channels_;
        const std::size_t values = static_cast<std::size_t>(span) * channels_;
        if (interleaved != nullptr) {
            std::memcpy(target, interleaved + static_cast<std::size_t>(done) * channels_, values * sizeof(float));
        } else {
            std::fill_n(target, values, 0.0f);
        }
        done += span;
    }
    // Published after the samples are in place; stored earlier, the consumer could read slots
    // still being filled.
    written_.store(written + count, std::memory_order_release);
    return count;
}

std::uint32_t AudioRing::readable() const noexcept
{
    return static_cast<std::uint32_t>(written_.load(std::memory_order_acquire) - read_.load(std::memory_order_relaxed));
}

std::uint32_t AudioRing::readAdd(float* interleaved, std::uint32_t frames) noexcept
{
    return take<true>(interleaved, frames);
}

std::uint32_t AudioRing::read(float* interleaved, std::uint32_t frames) noexcept
{
    return take<false>(interleaved, frames);
}

// Consumer counterpart of put(): Add selects mixing or copying at compile time, and the target is
// left untouched beyond the returned count.
template <bool Add>
std::uint32_t AudioRing::take(float* interleaved, std::uint32_t frames) noexcept
{
    if (capacity_ == 0) {
        return 0;
    }
    const std::uint64_t read = read_.load(std::memory_order_relaxed);
    const std::uint64_t written = written_.load(std::memory_order_acquire);
    const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, written - read));
    std::uint32_t done = 0;
    while (done < count) {
        const auto at = static_cast<std::uint32_t>((read + done) % capacity_);
        const std::uint32_t span = std::min(count - done, capacity_ - at);
        const float* source = samples_.data() + static_cast<std::size_t>(at) * channels_;
        float* target = interleaved + static_cast<std::size_t>(done) * channels_;
        const std::size_t values = static_cast<std::size_t>(span) * channels_;
        if constexpr (Add) {
            for (std::size_t i = 0; i < values; ++i) {
                target[i] += source[i];
            }
        } else {
            std::memcpy(target, source, values * sizeof(float));
        }
        done += span;
    }
    read_.store(read + count, std::memory_order_release);
    return count;
}

void AudioRing::skip(std::uint32_t frames) noexcept
{
    const std::uint64_t read = read_.load(std::memory_order_relaxed);
    const std::uint64_t written = written_.load(std::memory_order_acquire);
    // Clamped so that read_ cannot pass written_, which would make the unsigned difference wrap to
    // a huge fill level.
    read_.store(read + std::min<std::uint64_t>(frames, written - read), std::memory_order_release);
}

} // namespace quavermint::hal::pulse
