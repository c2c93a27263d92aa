#pragma once

#include "core/pipeline/AudioDescription.h"
#include "core/pipeline/IMediaSink.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace quavermint {

// Follows a microphone's clock onto another stream's timeline. It resamples its float32 input by
// a ratio kept within 0.999 ... 1.001, steering the ratio so that the input position it reads
// keeps pace with the timeline given by the packets' timestamps plus a reference offset, and
// re-stamps its output on that timeline. In the combined capture it sits right behind the
// microphone source and its reference offset is the time-aligned mixer's master offset.
//
// Interpolation: 32-tap Kaiser-windowed sinc (beta 8, cut-off 0.95 pi) with 512 fractional
// phases, linearly blended between neighbouring phases.
//
// Threads: push from the microphone's IO or rebind thread, setters from the capture engine; one
// mutex guards the state and is released before pushing downstream. Nothing is thrown from push
// and nothing is reported.
class ClockFollowerTransform final : public IMediaSink {
public:
    static constexpr int kTaps = 32;
    static constexpr int kPhases = 512;

    // `format` is the input and the output format; it must be float32 for audio to pass.
    ClockFollowerTransform(std::shared_ptr<IMediaSink> next, const AudioDescription& format);

    // Added to every output timestamp (100-ns units): the user's input offset.
    void setInputOffset(std::int64_t offset);
    // Returns the reference offset in 100-ns units; called under this filter's mutex on every push,
    // so it must not block. Empty means offset 0.
    void setReferenceClock(std::function<long long()> clock);

    // Forgets the anchor, the queued input and the controller state (ratio back to 1).
    void start() override;
    void stop() override {}
    // Takes the new format, starts over, then forwards the format and returns next's answer.
    bool reconfigureInput(const MediaFormat& format) override;
    // Any producer thread. Output goes to next on the same stream number.
    void push(int stream, const std::shared_ptr<MediaPacketSample>& packet) override;

    // (ratio - 1) x 1 000 000.
    double driftPpm() const;
    // Jumps seen since construction.
    std::uint32_t reanchorCount() const;

    // The shared coefficient table: 513 rows (phase p stands for p/512) of 32 taps, row-major.
    static const std::vector<float>& sincTable();

private:
    void resetLocked();
    void reanchorLocked(long long reference, std::int64_t timestamp, std::int64_t firstFrame);
    void steerLocked(double error, std::int64_t frames);
    float interpolate(std::uint32_t channel, double position) const;

    const std::shared_ptr<IMediaSink> next;
    const std::vector<float>& table;

    mutable std::mutex mutex; // guards everything below
    AudioDescription format;
    bool anchored = false;
    std::int64_t anchorTime = 0;  // timeline time of output frame 0 since the last anchoring
    std::int64_t framesOut = 0;   // output frames produced since the last anchoring
    std::int64_t inputOffset = 0; // added to every output timestamp
    std::function<long long()> referenceClock;
    std::vector<float> history;   // received interleaved frames not yet consumed
    std::int64_t historyStart = 0; // absolute input frame index of history's first frame
    std::int64_t framesIn = 0;    // absolute count of input frames received
    double readPos = 0.0;         // fractional absolute input frame of the next output frame
    double smoothedError = 0.0;   // frames
    double integral = 0.0;        // within +-0.001
    double ratio = 1.0;           // input frames advanced per output frame, 0.999 ... 1.001
    int fadeRemaining = 0;        // output frames of fade-in left after an anchoring
    std::uint32_t reanchors = 0;
    std::vector<float> output;
};

} // namespace quavermint
