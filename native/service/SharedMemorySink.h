#pragma once

#include "core/ring/SharedAudioBuffer.h"
#include "core/pipeline/BaseMediaFilter.h"
#include "core/pipeline/IMediaSink.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace quavermint {

// The last filter of every capture pipeline: writes the finished audio (interleaved 32-bit float in
// the output format) into the shared ring, and keeps the capture engine's buffer counters and peak
// meters on the way. One sink per capture; it owns none of what it points to, and the engine
// outlives every pipeline it builds.
class SharedMemorySink final : public IMediaSink, public BaseMediaFilter {
public:
    // The engine's counters and meters; the meters decay by this factor once per pushed buffer.
    static constexpr float kPeakDecayPerBuffer = 0.96f;

    SharedMemorySink(SharedAudioBuffer* ring, std::uint32_t channels, std::atomic<std::uint32_t>* buffersDelivered,
                     std::atomic<std::uint32_t>* signalBuffers, std::atomic<float>* peakLeft,
                     std::atomic<float>* peakRight);

    void start() override {}
    void stop() override {}
    void setErrorCallback(ErrorCallback callback) override { BaseMediaFilter::setErrorCallback(std::move(callback)); }

    // The thread that delivers audio (an IO thread or a transform's), never concurrently with
    // itself. Real time: no locks, no allocation, one pass over the samples. A null packet, null
    // data or an empty packet changes nothing; the stream number and time stamp are not used.
    void push(int stream, const std::shared_ptr<MediaPacketSample>& packet) override;

    // The ring's format is fixed for the capture: a new input format is not taken.
    bool reconfigureInput(const MediaFormat&) override { return false; }

private:
    void updatePeakMeters(const std::uint8_t* samples, std::uint64_t bytes) noexcept;

    // Written on the audio thread, read on the service's main thread (relaxed: meters and counts).
    std::atomic<std::uint32_t>* buffersDelivered;
    std::atomic<std::uint32_t>* signalBuffers;
    SharedAudioBuffer* ring;
    std::atomic<float>* peakLeft;
    std::atomic<float>* peakRight;
    std::uint32_t channels;
};

} // namespace quavermint
