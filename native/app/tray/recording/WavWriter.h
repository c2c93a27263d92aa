#pragma once

// Writes one take of the menu-bar application as a canonical WAV file with a 44-byte header:
// 32-bit IEEE float, or 16- or 24-bit PCM converted from float (clamped, truncated toward zero, no
// dither). The file is created afresh and is the user's alone (NewTakeFile.h). Its header always
// describes a playable file: `open` writes the header of an empty take, and the sizes are patched
// in place through the writer's own descriptor at every checkpoint (the recording engine makes one
// about once a second) and at `close`, so a take whose process is killed plays up to its last
// checkpoint. The first failed write (a full disk) ends the writing: nothing more is written, and
// `close` trims the file to the whole frames that reached it and patches the header to match.
// The writer tracks the take's absolute peak for the silence test, refuses to grow the data past
// what the header's 32-bit RIFF size can describe, and keeps why an open or a write failed for the
// engine's report.
//
// Owned and used by the recording thread for one take; not thread-safe, not copyable.
//
// File layout (little-endian): "RIFF", data bytes + 36, "WAVE", "fmt ", 16, format tag (3 float
// for 32 bits, else 1 PCM), channels, rate, byte rate, block align, bits, "data", data bytes,
// then the interleaved samples.

#include "core/ipc/UniqueFd.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quavermint {

class WavWriter final {
public:
    static constexpr std::size_t kHeaderBytes = 44;
    // The RIFF size field holds data bytes + 36 in 32 bits: the data may not reach 2^32 - 36 bytes.
    static constexpr std::uint64_t kMaxDataBytes = 0xffffffffull - 36;
    // Samples are gathered up to this many bytes before they are written out.
    static constexpr std::size_t kBufferBytes = 16384;

    WavWriter() = default;
    // Closes (and patches) a take still open.
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Creates a new file at `file` (or at the next free name when that one is taken: file()) and
    // writes the header of an empty take. False when the file is not ready for samples; then
    // failureErrno(), failureReason(), parentExists() and parentWritable() say why. A take still
    // open is closed first.
    bool open(const juce::File& file, std::uint32_t sampleRate, std::uint32_t channels, int bitsPerSample);

    // Appends `count` interleaved samples. Never throws. The first failed write sets writeFailed()
    // and ends the writing: later blocks are not written. A block that would carry the data to the
    // size limit is dropped whole (limitReached(), one warning), while later smaller blocks that
    // still fit are written. The peak counts every sample handed in, dropped or not. Depths other
    // than 16, 24 and 32 write nothing.
    void writeFloat(const float* samples, std::size_t count) noexcept;

    // Writes out what is gathered and patches the header with the sizes of the audio in the file
    // now. False when a write failed (now or before). Does nothing without an open take.
    bool checkpoint() noexcept;

    // Writes out what is gathered, trims the file to whole frames, patches the header with the
    // final sizes and closes the file. False (and writeFailed()) when audio could not be written or
    // the header could not be patched. True, doing nothing, when no take is open.
    bool close();

    bool isOpen() const { return fd.valid(); }
    // The file the take went into.
    const juce::File& file() const { return takeFile; }
    std::uint32_t sampleRate() const { return rate; }
    std::uint32_t channels() const { return channelCount; }
    int bitsPerSample() const { return bits; }

    // Results, read by the recording engine for its reports. While the take is open the data bytes
    // are those handed in and kept; after close, those in the file.
    std::uint32_t dataBytes() const { return writtenBytes; }
    float peak() const { return peakValue; }
    bool writeFailed() const { return failed; }
    bool limitReached() const { return limitHit; }
    // errno of the failed write (or header patch), 0 when none failed.
    int writeErrno() const { return writeError; }
    int failureErrno() const { return openErrno; }
    const juce::String& failureReason() const { return openFailure; }
    bool parentExists() const { return parentFolderExists; }
    bool parentWritable() const { return parentFolderWritable; }

private:
    friend struct WavWriterTestAccess; // seeds the byte count to test the size limit

    bool failOpen(int error, juce::String reason);
    void gather(const void* bytes, std::size_t length) noexcept;
    void gatherPcm(const float* samples, std::size_t count, std::size_t bytesPerSample) noexcept;
    bool writeOut() noexcept;
    void noteWriteFailure(int error) noexcept;
    bool patchHeader(std::uint32_t audioBytes) noexcept;
    std::uint32_t wholeFrameBytes(std::uint64_t bytes) const;

    ipc::UniqueFd fd; // invalid while closed
    juce::File takeFile;
    std::vector<std::uint8_t> pending; // gathered samples not yet written
    std::uint64_t bytesInFile = 0;     // audio bytes that reached the file
    std::uint32_t writtenBytes = 0;    // audio bytes handed in and kept (the size limit counts these)
    std::uint32_t rate = 0;
    std::uint32_t channelCount = 0;
    int bits = 32;
    float peakValue = 0.0f;
    int openErrno = 0;
    juce::String openFailure;
    bool parentFolderExists = true;
    bool parentFolderWritable = true;
    bool failed = false;
    int writeError = 0;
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
