#pragma once

#include "core/pipeline/AudioDescription.h"
#include "core/pipeline/BaseMediaFilter.h"
#include "core/pipeline/IMediaSink.h"

#include <atomic>
#include <memory>
#include <thread>

namespace quavermint {

// A test source: on a thread of its own it generates a sine tone of a given frequency, amplitude,
// rate and length as 32-bit float frames, pushes it in one-second packets to next on stream 0, and
// ends with an empty packet (end of stream). The oscillator phase is one process-wide value shared
// by all generators and kept between runs, so generators in one process continue each other's
// phase.
//
// Threads: start/stop from the controller; the generator thread pushes. A failure on that thread
// is logged, reported to the crash reporter and through the error callback (code 2).
class AudioToneGeneratorSource final : public BaseMediaFilter {
public:
    AudioToneGeneratorSource(std::shared_ptr<IMediaSink> next, int channels, float frequency, float amplitude,
                             float sampleRate, float seconds);
    ~AudioToneGeneratorSource() override;
    AudioToneGeneratorSource(const AudioToneGeneratorSource&) = delete;
    AudioToneGeneratorSource& operator=(const AudioToneGeneratorSource&) = delete;

    AudioDescription format() const;
    // Set from start() until stop().
    bool isRunning() const { return running.load(); }

    // Nothing while running; the tone ending by itself leaves it running until stop().
    void start() override;
    // Ends the tone after the current packet (the end-of-stream packet still follows) and joins.
    void stop() override;

    // The shared oscillator phase in radians, 0 ... 2 pi.
    static float sharedPhase();

private:
    void generateTone(float seconds);

    const std::shared_ptr<IMediaSink> next;
    const float frequency;
    const float amplitude;
    const float sampleRate;
    const int channels;
    std::atomic<bool> running{false}; // set by start, cleared by stop; read by the generator thread
    std::thread generator;
    const float length; // seconds
};

} // namespace quavermint
