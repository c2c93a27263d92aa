#pragma once

// The audio thread's side of the live capture: in Live-to-track mode it plays this instance's
// consumer slot of the shared ring into the host's buffer, converted from the producer's rate to
// the host's with a slow drift correction that keeps the slot's fill near its target (a twentieth
// of a second, more for long host blocks), then applies "mono", "dcfilter" and "gain", measures the
// output peak, notes when real audio has reached the host and mutes when the instance's output is
// off. Owned by the processor; prepared by the host's thread in prepareToPlay, run by the audio
// thread in processBlock.
//
// The drift correction follows clock drift, not a backlog: when the slot holds more than the
// target as the reader primes (a producer's first write can be half a second at once), or its
// smoothed fill rises above the target by more than the target's margin over one host block
// (1.8 targets for short blocks), the reader skips ahead to the target instead of playing the
// backlog fast. A host block longer than the prepared one is played in pieces of the prepared
// length, so that no buffer grows on the audio thread.
//
// At every early exit (Record mode, another instance holds the capture lease, no ring, a stale
// heartbeat, ringMutex busy, no host rate, waiting for the pre-fill) the instrument build leaves
// silence and the effect build leaves the track's own input untouched; each exit is counted in the
// state for the link thread's diagnostic line.
//
// The ring's header is never trusted (channels 1..16, 0 read as 2; rates 8000..384000), and every
// copy stays inside its data area (readSharedAudioBuffer).
#include "app/vst/PluginBuild.h"
#include "app/vst/PluginCaptureState.h"
#include "core/ring/RingReader.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

class LiveRingReader final {
public:
    // The raw parameter values the block applies; a missing one is off (gain: 0 dB).
    struct Parameters {
        const std::atomic<float>* gainDb = nullptr;
        const std::atomic<float>* mono = nullptr;
        const std::atomic<float>* dcFilter = nullptr;
    };

    // What a block did.
    enum class Outcome {
        recordMode,    // Record mode: the caller renders the take preview
        nothingToPlay, // an early exit: silence, or the effect's input untouched
        silentGate,    // effect build: the capture was silent, the track's input stays
        played,        // the capture was played into the buffer
    };

    // A 32-bit millisecond counter that wraps (juce::Time::getMillisecondCounter); injectable for
    // tests. Called on the audio thread: it must not block.
    using MillisecondCounter = std::function<std::uint32_t()>;

    // The DC filter: a second-order Butterworth high-pass at 20 Hz.
    static constexpr float kDcCutoffHz = 20.0f;
    // A heartbeat that has not changed for longer than this is stale.
    static constexpr std::uint32_t kStaleHeartbeatMs = 3000;
    // The slot's fill the drift correction aims at, in seconds of the producer's rate: a twentieth of
    // a second, and for a long host block the block and a margin for the producer's own chunks.
    static constexpr double kPrefillSeconds = 0.05;
    static constexpr double kBlockMarginSeconds = 0.03;
    static constexpr double kDriftGain = 0.05;
    static constexpr double kMinCorrection = 0.98;
    static constexpr double kMaxCorrection = 1.02;
    // The fill the correction looks at is smoothed over about this long: a producer that writes
    // in chunks (an IO cycle of 10 or 20 ms) makes the fill swing by a chunk on every write, and an
    // unsmoothed correction would follow the swing as a vibrato of up to 2 %.
    static constexpr double kFillSmoothingSeconds = 0.2;
    static constexpr double kFillSmoothingBlocks = 8.0;
    // The fill is only known to within a producer's chunk: sampled once a block, a producer and a
    // host that both work in about 10 ms steps make it swing by a chunk as their phases slowly slide,
    // which the smoothing cannot remove. Errors within this share of the margin the target leaves
    // above one host block are no drift and leave the rate alone (a chunk of 10 ms swings the fill
    // by 5 ms; the margin is at least 30 ms). Larger errors are corrected from the band's edge on,
    // so a clock off by 5000 ppm still settles inside the margin.
    static constexpr double kDriftBandShare = 0.25;
    // Frames read beyond what the block needs, so the interpolators never run dry.
    static constexpr int kLookAheadFrames = 4;
    // Real audio: an output peak above this; reached after this many seconds of it at the host rate.
    static constexpr float kAudioPeak = 0.001f;
    static constexpr int kAudioReachedSeconds = 3;
    // Effect build: a capture whose every sample is at most this loud is not played.
    static constexpr float kSilenceGate = 0.0001f;

    explicit LiveRingReader(PluginBuild build, MillisecondCounter milliseconds = &juce::Time::getMillisecondCounter);

    // Host thread, before processing starts. Sizes the scratch and channel buffers for blocks up
    // to `maxBlock` (ratios up to 8 need no growth later), prepares the DC filter for
    // max(2, `channels`) channels and resets the reader, so that it waits for the pre-fill again.
    void prepare(double sampleRate, int maxBlock, int channels);

    // Audio thread, real time: no locks waited for, no allocation in the steady state, no logging,
    // no file access. Only a ring of more than two channels (or a ratio above 8) grows a buffer once.
    Outcome process(juce::AudioBuffer<float>& buffer, PluginCaptureState& state, const Parameters& parameters) noexcept;

    // The pre-fill target in frames of the producer's rate: the larger of 0.05 s and a host block
    // of `blockSeconds` plus 0.03 s; at least 1.
    static std::uint64_t prefillTarget(std::uint32_t producerRate, double blockSeconds = 0.0) noexcept;
    // The drift correction for `available` frames in the slot against `target`: 1 + 0.05 ×
    // (available − target) / target, kept within 0.98 … 1.02.
    static double driftCorrection(double available, std::uint64_t target) noexcept;
    // The fill the drift correction looks at: `smoothed` with errors of up to `band` frames around
    // `target` taken as none, and larger ones counted from the band's edge.
    static double fillBeyondBand(double smoothed, std::uint64_t target, double band) noexcept;

    // Observers for the tests' sake.
    int dcFilterChannels() const { return static_cast<int>(dcFilters.size()); }
    std::size_t scratchCapacity() const { return scratch.size(); }
    std::size_t channelBufferCapacity() const { return channelBuffers[0].size(); }
    double lastRatio() const { return ratio; }
    bool isPrimed() const { return primed; }

private:
    // What one block found in the ring, under ringMutex.
    struct Source {
        quavermint::SharedAudioBuffer* ring = nullptr;
        int slot = -1;
        std::uint32_t channels = 2;
        std::uint32_t producerRate = 0;
    };

    Outcome processPiece(juce::AudioBuffer<float>& buffer, PluginCaptureState& state, const Parameters& parameters) noexcept;
    Outcome playFromRing(juce::AudioBuffer<float>& buffer, PluginCaptureState& state, const Source& source) noexcept;
    // Skips the slot ahead so that `target` frames stay unread; the frames left.
    std::uint64_t skipBacklog(const Source& source, std::uint64_t available, std::uint64_t target,
                              PluginCaptureState& state) noexcept;
    bool heartbeatIsStale(const quavermint::SharedAudioBuffer& ring) noexcept;
    std::uint64_t availableFrames(const Source& source) const noexcept;
    void resetInterpolators(std::uint32_t producerRate) noexcept;
    // Reads up to `frames` frames into the scratch (the rest zeroed); returns the frames read.
    std::size_t readFrames(const Source& source, std::size_t frames) noexcept;
    void giveBack(const Source& source, std::size_t frames) noexcept;
    void finishBlock(juce::AudioBuffer<float>& buffer, PluginCaptureState& state, const Parameters& parameters) noexcept;

    // Instrument: silence. Effect: the track's input stays.
    void leaveNothingToPlay(juce::AudioBuffer<float>& buffer) const noexcept;
    static void zeroLevels(PluginCaptureState& state) noexcept;

    const PluginBuild build;
    const MillisecondCounter milliseconds;

    // Sized by the host's thread in prepare; the audio thread's afterwards.
    std::uint32_t hostRate = 0;
    int preparedBlock = 0;
    std::vector<float> scratch;                       // interleaved frames read from the ring
    std::array<std::vector<float>, 2> channelBuffers; // one channel each of the frames read
    std::array<juce::LagrangeInterpolator, 2> interpolators;
    std::vector<juce::dsp::IIR::Filter<float>> dcFilters; // one per channel, sharing one coefficient set
    juce::dsp::IIR::Coefficients<float>::Ptr dcCoefficients;
    quavermint::RingReader reader;  // the live slot as this thread reads it
    std::uint32_t lastProducerRate = 0;
    bool primed = false;            // the pre-fill was reached since the last reset
    std::uint32_t lastHeartbeat = 0;
    std::uint32_t heartbeatChangedAt = 0;
    bool heartbeatSeen = false;     // lastHeartbeat holds a value
    std::int64_t audioFrames = 0;   // frames output with a peak above kAudioPeak (never reset)
    double ratio = 1.0;             // the last block's rate ratio
    double smoothedFill = 0.0;      // the slot's fill in frames, smoothed; set at each reset
};
