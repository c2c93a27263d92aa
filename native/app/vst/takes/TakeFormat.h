#pragma once

#include <cstdint>

namespace quavermint {

// The format of a new take: 24-bit PCM WAV, mono or stereo, at the rate asked for.
struct TakeFormat {
    double sampleRate; // the rate asked for when above 0, else 48000
    int channels;      // 2 when asked for 2 or more, else 1

    static TakeFormat forRequest(int channels, double sampleRate)
    {
        return {sampleRate > 0.0 ? sampleRate : kDefaultRate, channels >= 2 ? 2 : 1};
    }

    // The threaded writer's buffer: four seconds of audio, never less than 32,768 frames.
    int writerBufferFrames() const
    {
        const auto fourSeconds = static_cast<int>(sampleRate * 4.0);
        return fourSeconds > kMinWriterFrames ? fourSeconds : kMinWriterFrames;
    }

    static constexpr double kDefaultRate = 48000.0;
    static constexpr int kBitsPerSample = 24;
    static constexpr int kMinWriterFrames = 32768;
};

// A take this long or longer is analysed for tempo and key.
inline constexpr double kMinAnalysedSeconds = 6.0;

// Seconds of a take of `frames` frames; 0 when the rate is not above 0.
inline double takeSeconds(std::int64_t frames, double sampleRate)
{
    return sampleRate > 0.0 ? static_cast<double>(frames) / sampleRate : 0.0;
}

} // namespace quavermint
