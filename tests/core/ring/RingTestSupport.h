#pragma once

// In-process rings for the ring's tests: a zeroed, initialised SharedAudioBuffer on the heap, and
// the sample-index ramp the tests write and check.
#include "core/ring/SharedAudioBuffer.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace quavermint::test {

inline std::unique_ptr<SharedAudioBuffer> makeRing() {
    auto ring = std::make_unique<SharedAudioBuffer>();
    initSharedAudioBuffer(*ring);
    return ring;
}

// `count` 4-byte samples of the ramp starting at sample index `first`.
inline std::vector<std::uint32_t> ramp(std::uint64_t first, std::size_t count) {
    std::vector<std::uint32_t> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = static_cast<std::uint32_t>(first + i);
    }
    return samples;
}

inline void writeRamp(SharedAudioBuffer& ring, std::uint64_t firstSample, std::size_t count) {
    const auto samples = ramp(firstSample, count);
    writeSharedAudioBuffer(ring, samples.data(), count * sizeof(std::uint32_t));
}

inline std::uint32_t sampleAt(const std::vector<std::byte>& bytes, std::size_t index) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + index * sizeof value, sizeof value);
    return value;
}

} // namespace quavermint::test
