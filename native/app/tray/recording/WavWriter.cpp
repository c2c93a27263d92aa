#include "app/tray/recording/WavWriter.h"

#include "core/log/Log.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace quavermint {

namespace {

constexpr std::size_t kStreamBufferBytes = 16384;
constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;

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
    return std::isnan(sample) ? 0.0f : std::clamp(sample, -1.0f, 1.0f);
}

} // namespace

std::array<std::uint8_t, WavWriter::kHeaderBytes> wavHeader(std::uint32_t dataBytes, std::uint32_t sampleRate,
                                                            std::uint32_t channels, int bitsPerSample)
{
    const auto blockAlign = static_cast<std::uint16_t>(static_cast<std::uint32_t>(bitsPerSample / 8) * channels);
    std::array<std::uint8_t, WavWriter::kHeaderBytes> header{};
    std::uint8_t* h = header.data();
    std::memcpy(h, "RIFF", 4);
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

WavWriter::~WavWriter()
{
    close();
}

bool WavWriter::open(const juce::File& file, std::uint32_t sampleRate, std::uint32_t channels, int bitsPerSample)
{
    close();
    rate = sampleRate;
    channelCount = channels;
    bits = bitsPerSample;
    writtenBytes = 0;
    peakValue = 0.0f;
    failed = false;
    limitHit = false;
    openErrno = 0;
    openFailure = {};
    parentFolderExists = true;
    parentFolderWritable = true;
    errno = 0;

    stream = std::make_unique<juce::FileOutputStream>(file, kStreamBufferBytes);
    if (stream->failedToOpen()) {
        const int error = errno;
        const juce::File parent = file.getParentDirectory();
        parentFolderExists = parent.isDirectory();
        parentFolderWritable = parent.hasWriteAccess();
        return failOpen(error, stream->getStatus().getErrorMessage().trim());
    }
    // The stream opens an existing file at its end: start the take at the beginning.
    if (!stream->setPosition(0)) {
        return failOpen(errno, "could not rewind the output file to truncate it");
    }
    if (const juce::Result truncated = stream->truncate(); truncated.failed()) {
        return failOpen(errno, "could not truncate the existing file: " + truncated.getErrorMessage().trim());
    }
    if (!stream->writeRepeatedByte(0, kHeaderBytes)) {
        return failOpen(errno, "could not write the WAV header");
    }
    return true;
}

bool WavWriter::failOpen(int error, juce::String reason)
{
    openErrno = error;
    openFailure = std::move(reason);
    stream.reset();
    return false;
}

void WavWriter::writeFloat(const float* samples, std::size_t count) noexcept
{
    if (stream == nullptr || count == 0) {
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const float magnitude = std::fabs(samples[i]);
        if (magnitude > peakValue) {
            peakValue = magnitude;
        }
    }

    const std::size_t bytesPerSample = bytesPerSampleFor(bits);
    const std::uint64_t blockBytes = static_cast<std::uint64_t>(count) * bytesPerSample;
    if (writtenBytes + blockBytes > kMaxDataBytes) {
        if (!limitHit) {
            limitHit = true;
            QM_LOG_WARN("WavWriter: reached the 4 GB WAV data limit; no further audio will be written to this take");
        }
        return;
    }

    if (bits == 32) {
        if (stream->write(samples, static_cast<std::size_t>(blockBytes))) {
            writtenBytes += static_cast<std::uint32_t>(blockBytes);
        } else {
            failed = true;
        }
    } else if (bits == 24 || bits == 16) {
        writePcm(samples, count, bytesPerSample);
    }
}

void WavWriter::writePcm(const float* samples, std::size_t count, std::size_t bytesPerSample) noexcept
{
    std::uint8_t bytes[3];
    for (std::size_t i = 0; i < count; ++i) {
        if (bytesPerSample == 3) {
            const auto value = static_cast<std::uint32_t>(toPcm24(samples[i]));
            bytes[0] = static_cast<std::uint8_t>(value);
            bytes[1] = static_cast<std::uint8_t>(value >> 8);
            bytes[2] = static_cast<std::uint8_t>(value >> 16);
        } else {
            put16(bytes, static_cast<std::uint16_t>(toPcm16(samples[i])));
        }
        if (!stream->write(bytes, bytesPerSample)) {
            failed = true;
            return;
        }
        writtenBytes += static_cast<std::uint32_t>(bytesPerSample);
    }
}

bool WavWriter::close()
{
    if (stream == nullptr) {
        return true;
    }
    const bool patched = patchHeader();
    stream.reset();
    if (!patched) {
        failed = true;
    }
    return patched;
}

bool WavWriter::patchHeader()
{
    // Rewinding writes out what the stream still buffers. The stream reports a short write of its
    // buffer nowhere, so the file's length tells whether every sample reached it.
    const bool rewound = stream->setPosition(0);
    const juce::int64 expectedLength = static_cast<juce::int64>(kHeaderBytes) + writtenBytes;
    const bool dataComplete = stream->getFile().getSize() >= expectedLength;
    if (!rewound) {
        QM_LOG_ERROR("WavWriter: could not rewind to patch the WAV header; the take is left with its placeholder "
                     "header and will not open in a player");
        stream->flush();
        return false;
    }
    const auto header = wavHeader(writtenBytes, rate, channelCount, bits);
    const bool written = stream->write(header.data(), header.size());
    stream->flush();
    if (!written || stream->getStatus().failed()) {
        QM_LOG_ERROR("WavWriter: could not write the final WAV header ({}); the take may not open in a player",
                     stream->getStatus().getErrorMessage().toStdString());
        return false;
    }
    if (!dataComplete) {
        QM_LOG_ERROR("WavWriter: the take's file holds fewer bytes than were written ({} of {}); audio was lost",
                     stream->getFile().getSize(), expectedLength);
        return false;
    }
    return true;
}

} // namespace quavermint
