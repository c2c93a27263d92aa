#pragma once

#include "core/pipeline/AudioDescription.h"
#include "core/pipeline/IMediaSink.h"
#include "core/pipeline/MediaFormat.h"

#include <cstdint>
#include <memory>

namespace quavermint {

// Converts a PCM stream from one AudioDescription to another: sample rate (libsoxr, one streaming
// resampler whose state lasts across pushes), channel count (mono is copied to every channel,
// several channels are averaged into mono, otherwise channels are copied in order and extra ones
// are silent) and sample format (32-bit float or 16/24/32-bit signed integer). Output timestamps
// come from a running frame count since the last anchoring; with `reanchorOnDrift` on, the count
// restarts whenever it strays more than 5 ms from the capture timestamps.
//
// Threads: push from the producer's thread; start, stop and reconfigureInput from the engine's or
// the microphone's rebind thread. One mutex serialises them and next's push runs under it.
class ResamplerTransform final : public IMediaSink {
public:
    explicit ResamplerTransform(std::shared_ptr<IMediaSink> next);
    ~ResamplerTransform() override;
    ResamplerTransform(const ResamplerTransform&) = delete;
    ResamplerTransform& operator=(const ResamplerTransform&) = delete;

    // Once, before the pipeline starts. Throws std::runtime_error for a kind other than raw PCM or
    // an unsupported sample format, DeviceError "Failed to create audio converter" when the
    // resampler cannot be built.
    void configure(const MediaFormat& input, const MediaFormat& output);

    // Sizes the output buffer for one second and asks the next packet to anchor.
    void start() override;
    void stop() override;
    // A new input format: rebuilds the converter for it (the output format stays; nothing is
    // forwarded). False for another kind, an unsupported sample format or a failed converter (then
    // the transform is unconfigured and push throws).
    bool reconfigureInput(const MediaFormat& format) override;
    // Throws std::runtime_error "Audio converter not initialized" before configure; DeviceError
    // "Error during audio conversion" when conversion fails. Output goes to next on the same stream.
    void push(int stream, const std::shared_ptr<MediaPacketSample>& packet) override;

    // Set by the pipeline builders before start.
    bool reanchorOnDrift = false;

    struct State;

private:
    std::unique_ptr<State> state;
};

} // namespace quavermint
