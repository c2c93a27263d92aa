#pragma once

#include "core/pipeline/AudioDescription.h"
#include "core/pipeline/IMediaSink.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace quavermint {

// Removes from the microphone (near end) the echo of what the speakers play (far end) with the
// acoustic echo canceller of webrtc-audio-processing. The microphone chain passes through this
// transform; the far end is fed through the companion sink `Reference`, which forwards its audio
// unchanged. When cancellation is off, or the format does not allow it, the microphone passes
// through untouched. While it cancels, no non-finite sample leaves it: such samples reach the
// canceller as silence, and a block the canceller turned non-finite passes through instead.
//
// Processing runs in 10 ms blocks of the microphone's first channel; the cancelled channel is
// copied to every output channel. The near end adds up to one block of delay.
//
// Threads: the near end runs on the microphone chain's thread, the far end on the system source's
// IO thread, each under its own lock; the audio-processing instance locks its render and capture
// paths itself. setEnabled only exchanges an atomic. Nothing is thrown from push and nothing is
// reported through the error callback.
class EchoCancellerTransform final : public IMediaSink {
public:
    // The far-end feed: forwards every packet to its own next after handing it to the canceller.
    // The pipeline keeps the canceller alive as long as the Reference.
    class Reference final : public IMediaSink {
    public:
        Reference(EchoCancellerTransform* canceller, std::shared_ptr<IMediaSink> next);
        void start() override {}
        void stop() override {}
        void push(int stream, const std::shared_ptr<MediaPacketSample>& packet) override;
        bool reconfigureInput(const MediaFormat& format) override;

    private:
        EchoCancellerTransform* const canceller;
        const std::shared_ptr<IMediaSink> next;
    };

    // Whether the build carries a canceller: always true.
    static bool isAvailable() { return true; }

    // Cancels when the format is float32 with at least 8000 Hz and one channel; otherwise logs and
    // passes the microphone through for good.
    EchoCancellerTransform(std::shared_ptr<IMediaSink> next, const AudioDescription& format);
    ~EchoCancellerTransform() override;
    EchoCancellerTransform(const EchoCancellerTransform&) = delete;
    EchoCancellerTransform& operator=(const EchoCancellerTransform&) = delete;

    std::shared_ptr<Reference> createReference(std::shared_ptr<IMediaSink> next);

    // Any thread. Logs only when the value changes.
    void setEnabled(bool on);
    bool isEnabled() const { return enabled.load(std::memory_order_relaxed); }

    void start() override;
    void stop() override {}
    // Empties the near queue and forwards the format; this transform keeps its own format.
    bool reconfigureInput(const MediaFormat& format) override;
    // The near end. Output goes to next on the same stream.
    void push(int stream, const std::shared_ptr<MediaPacketSample>& packet) override;

    // The canceller's echo return loss enhancement in dB (long-term average), NaN without an
    // engine or while the canceller has no value yet.
    double echoReturnLossEnhancement() const;

    // Samples per channel in one processing block (10 ms); 0 without an engine.
    int framesPerBlock() const;

    // Blocks whose cancelled output was not finite and that passed through instead. Any thread.
    std::uint64_t nonFiniteBlocks() const;

private:
    class Engine;

    void feedReference(const std::shared_ptr<MediaPacketSample>& packet);
    void noteNonFiniteBlock();

    const std::shared_ptr<IMediaSink> next;
    const AudioDescription format;
    // Written by the capture engine's thread, read by both audio paths.
    std::atomic<bool> enabled{false};
    std::unique_ptr<Engine> engine; // null when the format does not allow cancellation
    // Written by the near end, read by any thread.
    std::atomic<std::uint64_t> nonFiniteCount{0};

    std::mutex nearLock; // guards the three fields below and the engine's near-end buffers
    std::vector<float> nearQueue;
    std::int64_t nearTime = 0; // time of the first queued near sample, 0 when empty
    std::vector<float> nearOutput;

    std::mutex farLock; // guards farQueue and the engine's far-end buffers
    std::vector<float> farQueue;
};

} // namespace quavermint
