#pragma once

#include "core/dsp/SteadyNow.h"
#include "core/pipeline/AudioDescription.h"
#include "core/pipeline/IMediaSink.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quavermint {

// Mixes several float32 streams that arrive on their own threads with wall-clock timestamps into
// one stream on one timeline, pushed on stream 0.
//
// Each declared input has a queue; an output cursor (the time of the next output frame) lines
// every queue up by trimming what is late and waiting for what is early, and whole frames of every
// due input are mixed with a smoothed per-input gain in chunks of at most 10 ms. One input can be
// the master: its sample count defines the timeline and the difference between that count and its
// own timestamps is published as the master offset (read lock-free by the clock follower). Breaks
// in a non-master input are bridged with crossfades; an input that stops delivering is mixed as
// silence after a grace time (250 ms, or 3000 ms for one that never delivered).
//
// Threads: inputs push from their own threads; every operation takes the mixer's mutex and next's
// push runs under it, so next must not call back into the mixer. The resumed callback runs outside
// the mutex. Nothing is thrown from push and nothing is reported through the error callback.
class TimeAlignedMixerTransform final : public IMediaSink {
public:
    // Called outside the mutex when an input that was mixed as silence delivers again.
    using ResumedCallback = std::function<void(int input, bool silent)>;

    struct InputState {
        std::vector<std::uint8_t> queue; // whole interleaved frames waiting to be mixed
        std::int64_t headTime = 0;       // time of the first queued frame
        std::int64_t headRemainder = 0;  // carry of the exact frame-to-time advance
        bool stamped = false;
        bool received = false;           // delivered at least once since start
        bool queueWarned = false;
        std::chrono::steady_clock::time_point lastPush{};
        bool silent = false;
        bool wentSilent = false;
        float targetGain = 1.0f; // 0 ... 4
        float currentGain = 1.0f;
        double worstLateness = 0.0; // 100-ns
        int fadeRemaining = 0;
        bool needsFadeIn = true;
    };

    // A format that is not float32, or that has no frames, is logged and leaves the mixer inert.
    TimeAlignedMixerTransform(std::shared_ptr<IMediaSink> next, const std::vector<int>& inputIds,
                              const AudioDescription& format, SteadyNow now = {});

    // Clamped to 0 ... 4. Before the timeline is anchored it also applies at once; afterwards it
    // ramps over the next chunk. Unknown ids are ignored.
    void setInputGain(int input, float gain);
    // -1 for none.
    void setMasterInput(int input);
    // Length of the fades across breaks; 0 (or less) turns crossfades off.
    void setCrossfadeMs(double ms);
    void setSilenceAfterMs(std::int64_t ms);
    void setFirstBufferWaitMs(std::int64_t ms);
    void setResumedCallback(ResumedCallback callback);

    void start() override;
    // Empties the queues and stops next (outside the mutex). Nothing when not started.
    void stop() override;
    void setErrorCallback(ErrorCallback callback) override;
    void push(int input, const std::shared_ptr<MediaPacketSample>& packet) override;

    // Any thread, lock-free: the master's counted time minus its own timestamps, 100-ns units.
    std::int64_t masterOffset() const { return masterOffsetValue.load(std::memory_order_relaxed); }
    // 0 for an unknown input.
    float inputGain(int input) const;
    std::vector<int> silentInputs() const;
    double maxLatenessMs() const;

private:
    using Clock = std::chrono::steady_clock;

    Clock::time_point nowLocked() const;
    std::int64_t bytesFor(std::int64_t duration) const;
    std::int64_t durationOf(std::size_t bytes) const;
    void advance(std::int64_t& time, std::int64_t& remainder, std::size_t bytes) const;
    void fadeOut(std::vector<std::uint8_t>& queue) const;
    void fadeIn(InputState& in, std::size_t fromByte) const;
    bool crossfades(int id) const { return crossfadeFrames > 0 && id != master; }
    void alignToCursorLocked(int id, InputState& in);
    void drainLocked();

    const std::shared_ptr<IMediaSink> next;
    const AudioDescription format;
    const bool formatUsable;
    const SteadyNow now;

    mutable std::mutex mutex; // guards everything below but masterOffset reads
    std::map<int, InputState> inputs;
    std::vector<float> mix;
    std::vector<float> out;
    std::int64_t cursorTime = 0;
    std::int64_t cursorRemainder = 0;
    std::int64_t frameTolerance = 100;
    int master = -1;
    int crossfadeFrames = 0;
    // Written under the mutex; read by the clock follower's reference clock without it.
    std::atomic<std::int64_t> masterOffsetValue{0};
    bool anchored = false;
    std::optional<Clock::time_point> firstPushTime;
    std::int64_t silenceAfterMs = 250;
    std::int64_t firstBufferWaitMs = 3000;
    ResumedCallback resumedCallback;
    ErrorCallback errorCallback; // kept; this mixer reports nothing
    bool started = false;
};

} // namespace quavermint
