#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quavermint {

// Mixes equal-length interleaved PCM buffers with one fixed gain per input: 32-bit float (summed
// without clamping) or 16-bit signed (summed in an int and clamped). Stateless after
// construction; safe to call from one thread at a time.
class PcmMixer final {
public:
    // Throws std::runtime_error for channels other than 1 or 2, integer samples that are not 16-bit
    // signed, or float samples that are not 32-bit. `sampleFormat` 0 is float, anything else integer.
    PcmMixer(std::uint32_t channels, std::uint32_t bitsPerSample, bool signedSamples, std::vector<float> gains,
             std::uint32_t sampleFormat);

    // Mixes n bytes of every input into `out`. Throws std::invalid_argument when there are more
    // inputs than gains.
    void mix(const std::vector<const std::uint8_t*>& inputs, std::size_t n, std::uint8_t* out) const;

    const std::vector<float>& gains() const { return gainList; }

private:
    std::vector<float> gainList;
    bool integerSamples;
};

} // namespace quavermint
