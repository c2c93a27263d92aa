#pragma once

// Writes one take of the menu-bar application as a canonical WAV file with a 44-byte header:
// 32-bit IEEE float, or 16- or 24-bit PCM converted from float (clamped, truncated toward zero, no
// dither). `open` writes a zero placeholder header; `close` patches in the real sizes. The writer
// tracks the take's absolute peak for the silence test, refuses to grow the data past what the
// header's 32-bit RIFF size can describe, and keeps why an open failed for the engine's report.
//
// Owned and used by the recording thread for one take; not thread-safe, not copyable.
//
// File layout (little-endian): "RIFF", data bytes + 36, "WAVE", "fmt ", 16, format tag (3 float
// for 32 bits, else 1 PCM), channels, rate, byte rate, block align, bits, "data", data bytes,
// then the interleaved samples.

#include <juce_core/juce_core.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace quavermint {

class WavWriter final {
public:
    static constexpr std::size_t kHeaderBytes = 44;
    // The RIFF size field holds data bytes + 36 in 32 bits: the data may not reach 2^32 - 36 bytes.
    static constexpr std::uint64_t kMaxDataBytes = 0xffffffffull - 36;

    WavWriter() = default;
    // Closes (and patches) a take still open.
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Creates or truncates `file` and writes the placeholder header. False when the file is not
    // ready for samples; then failureErrno(), failureReason(), parentExists() and parentWritable()
    // say why. A take still open is closed first.
    bool open(const juce::File& file, std::uint32_t sampleRate, std::uint32_t channels, int bitsPerSample);

    // Appends `count` interleaved samples. Never throws and never stops the take: a failed write
    // sets writeFailed(); a block that would carry the data to the size limit is dropped whole
    // (limitReached(), one warning), while later smaller blocks that still fit are written. The
    // peak counts every sample handed in, dropped or not. Depths other than 16, 24 and 32 write
    // nothing.
    void writeFloat(const float* samples, std::size_t count) noexcept;

    // Patches the header with the final sizes, flushes and releases the file. False (and
    // writeFailed()) when the header could not be patched or the file could not be flushed: the
    // take then keeps its placeholder header. True, doing nothing, when no take is open.
    bool close();

    bool isOpen() const { return stream != nullptr; }
    std::uint32_t sampleRate() const { return rate; }
    std::uint32_t channels() const { return channelCount; }
    int bitsPerSample() const { return bits; }

    // Results, read by the recording engine for its reports.
    std::uint32_t dataBytes() const { return writtenBytes; }
    float peak() const { return peakValue; }
    bool writeFailed() const { return failed; }
    bool limitReached() const { return limitHit; }
    int failureErrno() const { return openErrno; }
    const juce::String& failureReason() const { return openFailure; }
    bool parentExists() const { return parentFolderExists; }
    bool parentWritable() const { return parentFolderWritable; }

private:
    friend struct WavWriterTestAccess; // seeds the byte count to test the size limit

    bool failOpen(int error, juce::String reason);
    void writePcm(const float* samples, std::size_t count, std::size_t bytesPerSample) noexcept;
    bool patchHeader();

    std::unique_ptr<juce::FileOutputStream> stream; // absent while closed
    std::uint32_t writtenBytes = 0;
    std::uint32_t rate = 0;
    std::uint32_t channelCount = 0;
    int bits = 32;
    float peakValue = 0.0f;
    int openErrno = 0;
    juce::String openFailure;
    bool parentFolderExists = true;
    bool parentFolderWritable = true;
    bool failed = false;
    bool limitHit = false;
};

// The 44 header bytes for a take of `dataBytes` audio bytes.
std::array<std::uint8_t, WavWriter::kHeaderBytes> wavHeader(std::uint32_t dataBytes, std::uint32_t sampleRate,
                                                            std::uint32_t channels, int bitsPerSample);

// One float sample as a 24- or 16-bit PCM value: clamped to [-1, 1], scaled by 8388607 or 32767,
// truncated toward zero. NaN gives 0.
std::int32_t toPcm24(float sample);
std::int16_t toPcm16(float sample);

} // namespace quavermint
