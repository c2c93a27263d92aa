#pragma once

#include <cstdint>

namespace quavermint {

// How one sample is encoded.
enum class SampleFormat : std::uint32_t {
    Float = 0,     // IEEE 754 float, native little-endian
    SignedInt = 1, // signed integer PCM
};

// The format of one interleaved PCM stream. Six unsigned 32-bit fields in this order; 48 kHz
// stereo float is {48000, 2, 32, Float, 8, 384000}.
struct AudioDescription {
    std::uint32_t sampleRate = 0;    // frames per second
    std::uint32_t channels = 0;      // samples per frame, interleaved
    std::uint32_t bitsPerSample = 0; // 32 for float
    SampleFormat sampleFormat = SampleFormat::Float;
    std::uint32_t blockAlign = 0; // bytes per frame = channels x bitsPerSample / 8
    std::uint32_t byteRate = 0;   // bytes per second = sampleRate x blockAlign

    // A description whose blockAlign and byteRate follow from the other four fields.
    static constexpr AudioDescription pcm(std::uint32_t sampleRate, std::uint32_t channels,
                                          std::uint32_t bitsPerSample, SampleFormat format)
    {
        const std::uint32_t align = channels * (bitsPerSample / 8);
        return {sampleRate, channels, bitsPerSample, format, align, sampleRate * align};
    }

    // 32-bit float interleaved at the given rate and channel count.
    static constexpr AudioDescription float32(std::uint32_t sampleRate, std::uint32_t channels)
    {
        return pcm(sampleRate, channels, 32, SampleFormat::Float);
    }

    friend constexpr bool operator==(const AudioDescription&, const AudioDescription&) = default;
};

static_assert(sizeof(AudioDescription) == 24, "six unsigned 32-bit fields");

} // namespace quavermint
