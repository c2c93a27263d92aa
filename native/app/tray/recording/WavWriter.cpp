/*
 * Writes one take at a time as a WAV file, from float samples to 16-bit or 24-bit PCM or 32-bit
 * float. Samples are converted, gathered in a buffer and written out behind the header whenever
 * the buffer fills. Checkpoints and the close flush that buffer first and patch the header
 * afterwards, so the header counts only audio already in the file. The first write failure
 * latches: no more audio is written, but the header is still brought into line with what was kept.
 */
#include "app/tray/recording/WavWriter.h"

#include "app/tray/recording/NewTakeFile.h"
#include "core/log/Log.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace quavermint {

namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;

// Stores the low byte first whatever the host's byte order, as WAV requires: 0x1234 becomes 34 12.
void put16(std::uint8_t* at, std::uint16_t value)
{
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void put32(std::uint8_t* at, std::uint32_t value)
{
    put16(at, static_cast<std::uint16_t>(value));
    put16(at + 2, static_cast<std::uint16_t>(value >> 16));
}

std::size_t bytesPerSampleFor(int bitsPerSample)
{
    switch (bitsPerSample) {
    case 32:
        return 4;
    case 24:
        return 3;
    default:
        return 2;
    }
}

float clampedSample(float sample)
{
    // NaN needs its own test because std::clamp would pass it through, and converting it to an
    // integer is undefined.
    return std::isnan(sample) ? 0.0f : std::clamp(sample, -1.0f, 1.0f);
}

} // namespace

std::array<std::uint8_t, WavWriter::kHeaderBytes> wavHeader(std::uint32_t dataBytes, std::uint32_t sampleRate,
                                                            std::uint32_t channels, int bitsPerSample)
{
    // One frame's bytes: 24-bit stereo gives 3 * 2 = 6, and at 48000 Hz a byte rate of 288000.
    const auto blockAlign = static_cast<std::uint16_t>(static_cast<std::uint32_t>(bitsPerSample / 8) * channels);
    std::array<std::uint8_t, WavWriter::kHeaderBytes> header{};
    std::uint8_t* h = header.data();
    std::memcpy(h, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 header bytes minus 8 is 36, plus the
    // audio.
    put32(h + 4, dataBytes + 36);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    put32(h + 16, 16);
    put16(h + 20, bitsPerSample == 32 ? kFormatFloat : kFormatPcm);
    put16(h + 22, static_cast<std::uint16_t>(channels));
    put32(h + 24, sampleRate);
    put32(h + 28, sampleRate * blockAlign);
    put16(h + 32, blockAlign);
    put16(h + 34, static_cast<std::uint16_t>(bitsPerSample));
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, dataBytes);
    return header;
}

std::int32_t toPcm24(float sample)
{
    return static_cast<std::int32_t>(clampedSample(sample) * 8388607.0f);
}

std::int16_t toPcm16(float sample)
{
    return static_cast<std::int16_t>(clampedSample(sample) * 32767.0f);
}

// Closes a take left open, so that its buffered audio and final header are still written; the
// outcome is dropped here.
WavWriter::~WavWriter()
{
    close();
}

bool WavWriter::open(const juce::File& file, std::uint32_t sampleRate, std::uint32_t channels, int bitsPerSample)
{
    // Must come before the resets: closing the previous take still needs its rate, channels, bit
    // depth and byte counts.
    close();
    rate = sampleRate;
    channelCount = channels;
    bits = bitsPerSample;
    writtenBytes = 0;
    bytesInFile = 0;
    pending.clear();
    // gather never fills the buffer beyond this size, so its inserts don't reallocate during the
    // take.
    pending.reserve(kBufferBytes);
    peakValue = 0.0f;
    failed = false;
    writeError = 0;
    limitHit = false;
    openErrno = 0;
    openFailure = {};
    parentFolderExists = true;
    parentFolderWritable = true;

    NewTakeFile made = createNewTakeFile(file);
    // The file actually made may have another name than the one asked for, so later messages and
    // the deletion below use this one.
    takeFile = made.file;
    if (!made.fd) {
        const juce::File parent = file.getParentDirectory();
        parentFolderExists = parent.isDirectory();
        parentFolderWritable = parent.hasWriteAccess();
        return failOpen(made.error, juce::String(std::strerror(made.error)));
    }
    fd = std::move(made.fd);
    // A header for zero audio bytes makes the new file a valid, empty WAV before any sample
    // arrives.
    if (!patchHeader(0)) {
        // patchHeader has left its errno in writeError through noteWriteFailure.
        const int error = writeError;
        fd.reset();
        takeFile.deleteFile(); // our own new, empty file
        return failOpen(error, "could not write the WAV header");
    }
    return true;
}

bool WavWriter::failOpen(int error, juce::String reason)
{
    openErrno = error;
    openFailure = std::move(reason);
    fd.reset();
    return false;
}

void WavWriter::writeFloat(const float* samples, std::size_t count) noexcept
{
    if (!fd.valid() || count == 0) {
        return;
    }
    // The peak is taken before the failure and limit checks, so it also covers samples that never
    // reach the file. A NaN fails the comparison and is skipped.
    for (std::size_t i = 0; i < count; ++i) {
        const float magnitude = std::fabs(samples[i]);
        if (magnitude > peakValue) {
            peakValue = magnitude;
        }
    }
    if (failed) {
        return; // the take's writing ended at its first failure
    }

    const std::size_t bytesPerSample = bytesPerSampleFor(bits);
    const std::uint64_t blockBytes = static_cast<std::uint64_t>(count) * bytesPerSample;
    // count is in samples, not frames. A block that would cross the limit is refused whole, and
    // limitHit keeps the warning to one per take.
    if (writtenBytes + blockBytes > kMaxDataBytes) {
        if (!limitHit) {
            limitHit = true;
            QM_LOG_WARN("WavWriter: reached the 4 GB WAV data limit; no further audio will be written to this take");
        }
        return;
    }

    if (bits == 32) {
        // Float samples go in unclamped, as raw bytes; only the PCM path limits them to -1..1.
        gather(samples, static_cast<std::size_t>(blockBytes));
    } else if (bits == 24 || bits == 16) {
        gatherPcm(samples, count, bytesPerSample);
    } else {
        return;
    }
    // writtenBytes counts audio accepted, including what is still in the buffer; bytesInFile
    // counts what was written out.
    if (!failed) {
        writtenBytes += static_cast<std::uint32_t>(blockBytes);
    }
}

void WavWriter::gather(const void* bytes, std::size_t length) noexcept
{
    const auto* from = static_cast<const std::uint8_t*>(bytes);
    while (length > 0 && !failed) {
        // A full buffer is flushed at once and writeOut always empties it, so there is room on
        // every pass and the loop advances.
        const std::size_t room = kBufferBytes - pending.size();
        const std::size_t now = std::min(room, length);
        pending.insert(pending.end(), from, from + now);
        from += now;
        length -= now;
        if (pending.size() == kBufferBytes) {
            writeOut();
        }
    }
}

void WavWriter::gatherPcm(const float* samples, std::size_t count, std::size_t bytesPerSample) noexcept
{
    std::uint8_t bytes[3];
    for (std::size_t i = 0; i < count && !failed; ++i) {
        if (bytesPerSample == 3) {
            // The unsigned cast lets the low three bytes be shifted out and the sign copy dropped:
            // -8388607 is 0xFF800001, stored as 01 00 80.
            const auto value = static_cast<std::uint32_t>(toPcm24(samples[i]));
            bytes[0] = static_cast<std::uint8_t>(value);
            bytes[1] = static_cast<std::uint8_t>(value >> 8);
            bytes[2] = static_cast<std::uint8_t>(value >> 16);
        } else {
            put16(bytes, static_cast<std::uint16_t>(toPcm16(samples[i])));
        }
        gather(bytes, bytesPerSample);
    }
}

// Writes the gathered bytes behind the audio already in the file; the first failure ends it.
bool WavWriter::writeOut() noexcept
{
    std::size_t done = 0;
    while (done < pending.size() && !failed) {
        // The explicit offset keeps header patches from moving the place where audio goes. After a
        // short write of 600 out of 1000 bytes, the next try sends the other 400 at 600 bytes
        // further on.
        const ssize_t wrote = ::pwrite(fd.get(), pending.data() + done, pending.size() - done,
                                       static_cast<off_t>(kHeaderBytes + bytesInFile));
        if (wrote > 0) {
            done += static_cast<std::size_t>(wrote);
            bytesInFile += static_cast<std::uint64_t>(wrote);
        } else if (wrote < 0 && errno == EINTR) {
            continue;
        } else {
            noteWriteFailure(wrote < 0 ? errno : ENOSPC); // a write of 0 bytes makes no progress either
        }
    }
    // Emptied after a failure too: the unwritten rest is given up, and bytesInFile already counts
    // the part that got through.
    pending.clear();
    return !failed;
}

void WavWriter::noteWriteFailure(int error) noexcept
{
    // Keeps the first error, the one that ended the take; a later header failure doesn't replace
    // it.
    if (!failed) {
        failed = true;
        writeError = error;
    }
}

bool WavWriter::checkpoint() noexcept
{
    if (!fd.valid()) {
        return true;
    }
    if (!failed) {
        writeOut();
    }
    // patchHeader stands first so that it runs even after a failed write, though the result is
    // then false.
    return patchHeader(wholeFrameBytes(bytesInFile)) && !failed;
}

bool WavWriter::close()
{
    if (!fd.valid()) {
        return true;
    }
    if (!failed) {
        writeOut();
    }
    // A failed write may have left part of a frame (or of a buffer) behind: keep whole frames only,
    // so that the header and the file agree.
    const std::uint32_t kept = wholeFrameBytes(bytesInFile);
    // With 6-byte frames, 1000 bytes of audio keep 996, and the file is cut to 44 + 996 = 1040
    // bytes.
    if (kept != bytesInFile && ::ftruncate(fd.get(), static_cast<off_t>(kHeaderBytes + kept)) != 0) {
        QM_LOG_WARN("WavWriter: could not trim the take to whole frames ({})", std::strerror(errno));
    }
    const bool patched = patchHeader(kept);
    if (failed) {
        QM_LOG_ERROR("WavWriter: writing {} failed ({}); the file holds the {} bytes of audio written before",
                     takeFile.getFullPathName().toStdString(), std::strerror(writeError), kept);
    }
    // From here the count is what the file holds, no longer what was accepted.
    writtenBytes = kept;
    fd.reset();
    return patched && !failed;
}

bool WavWriter::patchHeader(std::uint32_t audioBytes) noexcept
{
    const auto header = wavHeader(audioBytes, rate, channelCount, bits);
    std::size_t done = 0;
    while (done < header.size()) {
        const ssize_t wrote =
            ::pwrite(fd.get(), header.data() + done, header.size() - done, static_cast<off_t>(done));
        if (wrote > 0) {
            done += static_cast<std::size_t>(wrote);
        } else if (wrote < 0 && errno == EINTR) {
            continue;
        } else {
            const int error = wrote < 0 ? errno : ENOSPC;
            QM_LOG_ERROR("WavWriter: could not patch the WAV header of {} ({})",
                         takeFile.getFullPathName().toStdString(), std::strerror(error));
            // A header failure also ends audio writing, since writeFloat stops once failed is set.
            noteWriteFailure(error);
            return false;
        }
    }
    return true;
}

std::uint32_t WavWriter::wholeFrameBytes(std::uint64_t bytes) const
{
    // At least one channel is assumed, so the remainder below never divides by zero.
    const std::uint64_t frameBytes = static_cast<std::uint64_t>(bytesPerSampleFor(bits)) * std::max(channelCount, 1u);
    // The cap is applied before the result is narrowed to the header's 32-bit size.
    const std::uint64_t limited = std::min(bytes, kMaxDataBytes);
    return static_cast<std::uint32_t>(limited - limited % frameBytes);
}

} // namespace quavermint
