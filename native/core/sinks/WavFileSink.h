#pragma once

#include "core/pipeline/AudioDescription.h"
#include "core/pipeline/BaseMediaFilter.h"
#include "core/pipeline/IMediaSink.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

namespace quavermint {

// Writes the packets it receives, unchanged, into a WAV file with a canonical 44-byte header and
// patches the header's sizes when stopped. The format tag follows the sample format (3 IEEE float,
// 1 PCM). For tests and tools: the service does not use it.
//
// A write that fails (or writes only part of a packet) is reported once through the error callback
// with MediaFilterError::kSinkWriteFailed; the file is cut back to the whole frames really written,
// further packets are dropped, and the header patched at stop describes exactly what is on disk.
// Audio that would take the data chunk past what its 32-bit size field can describe is dropped
// with one warning.
//
// Threads: push from the producer, start/stop from the controller; they serialise on one mutex.
class WavFileSink final : public IMediaSink, public BaseMediaFilter {
public:
    static constexpr std::uint32_t kHeaderBytes = 44;
    // The largest data chunk whose RIFF size (data + 36) still fits in 32 bits.
    static constexpr std::uint64_t kMaxAudioBytes = 0xFFFFFFFFull - 36;

    WavFileSink(const std::string& path, const AudioDescription& format);
    // Patches the sizes and closes an open file; never throws.
    ~WavFileSink() override;
    WavFileSink(const WavFileSink&) = delete;
    WavFileSink& operator=(const WavFileSink&) = delete;

    // Creates (truncates) the file and writes the header with zero sizes. Throws FileError
    // "Failed to open WAV file: <path>" when it cannot, or when the header cannot be written.
    void start() override;
    // Patches the sizes and closes the file. Nothing when not open.
    void stop() override;
    void setErrorCallback(ErrorCallback callback) override { BaseMediaFilter::setErrorCallback(std::move(callback)); }
    // Appends the bytes when the file is open. The stream number is not used.
    void push(int stream, const std::shared_ptr<MediaPacketSample>& packet) override;

    // Audio bytes in the file so far.
    std::uint64_t audioBytes() const;

private:
    void closeLocked();
    void failLocked(int error, std::uint64_t written);

    const std::string path;
    const AudioDescription format;

    mutable std::mutex mutex; // guards everything below
    int fd = -1;
    std::uint64_t audioBytesWritten = 0;
    bool writeFailed = false;
    bool fullWarned = false;
};

} // namespace quavermint
