#pragma once

// The inaudible probe tone: a 22000 Hz sine at a peak of 0.01 (linear full scale), faded in over its
// first 5 ms and out over its last 5 ms, the same sample on every channel. Nothing in the
// application plays it at present; it completes the permission module's interface.

#include "platform/hal/ISoundServer.h"

#include <cstddef>
#include <span>

namespace quavermint {

// Renders the tone block after block, carrying its phase and elapsed time across calls. One
// thread; no allocation.
class ProbeToneRenderer final {
public:
    static constexpr double kFrequencyHz = 22000.0;
    static constexpr double kAmplitude = 0.01;
    static constexpr double kFadeSeconds = 0.005;

    // A tone of `durationSeconds` at `sampleRate` (> 0).
    ProbeToneRenderer(double sampleRate, double durationSeconds);

    // Fills `frames` frames of `channels` interleaved channels (the same sample in each) and moves
    // on: frame i is at t = elapsed + i / rate, with envelope t / fade before the fade length,
    // (duration - t) / fade within the fade length of the end, else 1, clamped to 0..1.
    void render(std::span<float> interleaved, std::size_t channels);

    double elapsedSeconds() const { return elapsed; }

private:
    float nextSample(double t);

    double rate;
    double duration;
    double phaseStep; // 2 pi f / rate
    double phase = 0.0;
    double elapsed = 0.0; // seconds rendered before the current block
};

// Plays the tone through the default output for `durationSeconds` and returns whether playback
// started. Blocks the calling thread for the whole duration: call it from a worker thread.
bool playInaudibleProbeTone(hal::ISoundServer& server, double durationSeconds);

} // namespace quavermint
