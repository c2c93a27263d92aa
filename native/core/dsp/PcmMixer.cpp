/*
 * Checks the sample layout once at construction, then mixes by multiplying each input by its own
 * gain and adding the products sample by sample. The channel count is only validated: a gain
 * belongs to a whole input, so interleaving doesn't affect the sum.
 */
#include "core/dsp/PcmMixer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace quavermint {

PcmMixer::PcmMixer(std::uint32_t channels, std::uint32_t bitsPerSample, bool signedSamples, std::vector<float> gains,
                   std::uint32_t sampleFormat)
    : gainList(std::move(gains)), integerSamples(sampleFormat != 0)
{
    if (channels != 1 && channels != 2) {
        throw std::runtime_error("PcmMixer: unsupported number of channels: " + std::to_string(channels));
    }
    if (integerSamples) {
        if (bitsPerSample != 16) {
            throw std::runtime_error("PcmMixer: unsupported sample size: " + std::to_string(bitsPerSample));
        }
        if (!signedSamples) {
            throw std::runtime_error("PcmMixer: unsupported sample type: unsigned");
        }
    } else if (bitsPerSample != 32) {
        throw std::runtime_error("PcmMixer: float requires 32 bits, got " + std::to_string(bitsPerSample));
    }
}

void PcmMixer::mix(const std::vector<const std::uint8_t*>& inputs, std::size_t n, std::uint8_t* out) const
{
    // Fewer inputs than gains is allowed; the surplus gains go unused.
    if (inputs.size() > gainList.size()) {
        throw std::invalid_argument("PcmMixer: " + std::to_string(inputs.size()) + " buffers but only " +
                                    std::to_string(gainList.size()) + " gains");
    }
    if (integerSamples) {
        // An odd last byte in n is not written, and with no inputs the output is silence.
        for (std::size_t i = 0; i < n / 2; ++i) {
            int sum = 0;
            for (std::size_t j = 0; j < inputs.size(); ++j) {
                std::int16_t sample;
                std::memcpy(&sample, inputs[j] + i * 2, sizeof sample);
                // Each product is truncated toward zero before it is added: two samples of 3 at
                // gain 0.5 give 1 + 1 = 2, not 3.
                sum += static_cast<int>(static_cast<float>(sample) * gainList[j]);
            }
            // Two samples of 30000 at gain 1 sum to 60000 and are stored as 32767 instead of
            // wrapping to a negative value.
            const auto clamped = static_cast<std::int16_t>(std::clamp(sum, -32768, 32767));
            std::memcpy(out + i * 2, &clamped, sizeof clamped);
        }
        return;
    }
    for (std::size_t i = 0; i < n / 4; ++i) {
        float sum = 0.0f;
        for (std::size_t j = 0; j < inputs.size(); ++j) {
            float sample;
            std::memcpy(&sample, inputs[j] + i * 4, sizeof sample);
            sum += sample * gainList[j];
        }
        std::memcpy(out + i * 4, &sum, sizeof sum);
    }
}

} // namespace quavermint
