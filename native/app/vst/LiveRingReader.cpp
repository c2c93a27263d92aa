/*
 * Plays one host block in stages: process splits it to the prepared length, processPiece checks
 * mode, lease, ring and heartbeat, playFromRing turns the slot's fill into a rate ratio, reads and
 * resamples, and finishBlock applies the parameters and measures the peak. The slot's read
 * position is the link between blocks: a block reads a little too much and returns what the
 * interpolators did not use. The primed flag, smoothed fill and interpolator history carry over
 * too, so they are reset together. prepare must run first, because a host rate of 0 plays nothing.
 */
#include "app/vst/LiveRingReader.h"

#include "app/vst/PluginParameters.h"
#include "core/ring/SharedAudioBuffer.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <span>

namespace {
// Scratch holds 16 floats per frame of the prepared block (eight frames of ratio for two channels)
// and some room for the look-ahead; a channel buffer half of that.
constexpr int kScratchFloatsPerFrame = 16;
constexpr int kScratchSlack = 64;
constexpr int kChannelFramesPerFrame = 8;
constexpr int kChannelSlack = 32;

bool isOn(const std::atomic<float>* value) {
    return value != nullptr && value->load(std::memory_order_relaxed) >= 0.5f;
}

// Grows `buffer` to at least `size` elements; allocates only when it never held that many.
void ensureSize(std::vector<float>& buffer, std::size_t size) {
    if (buffer.size() < size) {
        buffer.resize(size);
    }
}
} // namespace

LiveRingReader::LiveRingReader(PluginBuild pluginBuild, MillisecondCounter counter)
    : build(pluginBuild), milliseconds(std::move(counter)), dcCoefficients(new juce::dsp::IIR::Coefficients<float>()) {}

void LiveRingReader::prepare(double sampleRate, int maxBlock, int channels) {
    // The fraction is dropped, and a rate of 0 or less becomes 0, which processPiece treats as
    // nothing to play.
    hostRate = sampleRate > 0.0 ? static_cast<std::uint32_t>(sampleRate) : 0;
    // At least 1, so that the piece loop in process advances and the block durations are above
    // zero.
    preparedBlock = std::max(maxBlock, 1);
    const auto block = static_cast<std::size_t>(preparedBlock);
    // For a block of 512 this is 8256 floats; stereo at a ratio of 8 needs (4096 + 4) × 2 = 8200.
    // A channel buffer gets 4128 for the same 4100 frames.
    scratch.assign(kScratchFloatsPerFrame * block + kScratchSlack, 0.0f);
    for (auto& channel : channelBuffers) {
        channel.assign(kChannelFramesPerFrame * block + kChannelSlack, 0.0f);
    }

    // Assigned through the pointer, so the one coefficient object stays and the filters built
    // below share its new contents.
    if (sampleRate > 0.0) {
        *dcCoefficients = *juce::dsp::IIR::Coefficients<float>::makeHighPass(sampleRate, kDcCutoffHz,
                                                                            1.0f / std::sqrt(2.0f));
    }
    const auto filterChannels = static_cast<std::size_t>(std::max(2, channels));
    dcFilters.clear();
    dcFilters.reserve(filterChannels);
    // One channel per spec, because an IIR filter holds the history of a single channel; stereo
    // through one filter would mix the two sides' states.
    const juce::dsp::ProcessSpec mono{std::max(sampleRate, 1.0), static_cast<juce::uint32>(block), 1};
    for (std::size_t i = 0; i < filterChannels; ++i) {
        dcFilters.emplace_back(dcCoefficients);
        dcFilters.back().prepare(mono);
    }

    // The rate 0 is provisional: with primed false, the first block that finds enough frames
    // resets again with the producer's real rate. Forgetting the heartbeat gives the writer a full
    // timeout from the next block on.
    resetInterpolators(0);
    primed = false;
    heartbeatSeen = false;
}

std::uint64_t LiveRingReader::prefillTarget(std::uint32_t producerRate, double blockSeconds) noexcept {
    // At 48000 Hz a block of 512 needs 0.0107 + 0.03 s, less than 0.05, so the target is 2400
    // frames. A block of 4096 needs 0.0853 + 0.03 s, which gives 5536.
    const double seconds = std::max(kPrefillSeconds, blockSeconds + kBlockMarginSeconds);
    // Truncated; the nudge keeps a whole number of frames (4096 + 1440) from landing one below.
    const auto target = static_cast<std::uint64_t>(seconds * producerRate + 1e-6);
    // Never 0, because driftCorrection divides by the target.
    return target < 2 ? 1 : target;
}

// Above 1 the slot is drained faster, below 1 slower. With a target of 2400, 2640 frames give
// 1.005; 3600 would give 1.025 and are held at 1.02; an empty slot would give 0.95 and is held at
// 0.98.
double LiveRingReader::driftCorrection(double available, std::uint64_t target) noexcept {
    const double fill = (available - static_cast<double>(target)) / static_cast<double>(target);
    return std::clamp(1.0 + kDriftGain * fill, kMinCorrection, kMaxCorrection);
}

// With a target of 2400 and a band of 472, a fill of 2000 is off by 400 and comes back as 2400, so
// no correction follows. A fill of 3000 is off by 600 and comes back as 2528. Counting from the
// edge avoids a jump in rate where the band ends.
double LiveRingReader::fillBeyondBand(double smoothed, std::uint64_t target, double band) noexcept {
    const double error = smoothed - static_cast<double>(target);
    const double beyond = std::max(0.0, std::abs(error) - band);
    return static_cast<double>(target) + std::copysign(beyond, error);
}

LiveRingReader::Outcome LiveRingReader::process(juce::AudioBuffer<float>& buffer, PluginCaptureState& state,
                                                const Parameters& parameters) noexcept {
    // Counted here and not in processPiece, so a host block that is split still counts once.
    state.blockCount.fetch_add(1, std::memory_order_relaxed);
    state.requestedFrames.fetch_add(static_cast<std::uint32_t>(buffer.getNumSamples()), std::memory_order_relaxed);

    const int length = buffer.getNumSamples();
    // A prepared length of 0 means prepare has not run; the loop below would then never advance.
    if (length <= preparedBlock || preparedBlock <= 0) {
        return processPiece(buffer, state, parameters);
    }
    // A host block longer than it announced: pieces of the prepared length, views of the host's
    // channels (no allocation for up to 32 channels).
    float* const* channels = buffer.getArrayOfWritePointers();
    // With 512 prepared, 1100 frames become pieces of 512, 512 and 76. Each piece passes all the
    // checks again, and the caller gets the last one's outcome.
    Outcome outcome = Outcome::nothingToPlay;
    for (int start = 0; start < length; start += preparedBlock) {
        juce::AudioBuffer<float> piece(channels, buffer.getNumChannels(), start, std::min(preparedBlock, length - start));
        outcome = processPiece(piece, state, parameters);
    }
    return outcome;
}

LiveRingReader::Outcome LiveRingReader::processPiece(juce::AudioBuffer<float>& buffer, PluginCaptureState& state,
                                                     const Parameters& parameters) noexcept {
    // Leaves before the levels are touched, since in this mode the capture-record thread keeps the
    // meters.
    if (state.captureMode.load(std::memory_order_relaxed) == CaptureMode::record) {
        leaveNothingToPlay(buffer);
        return Outcome::recordMode;
    }
    if (!state.leaseOwner.load(std::memory_order_relaxed)) {
        state.notOwnerCount.fetch_add(1, std::memory_order_relaxed);
        leaveNothingToPlay(buffer);
        zeroLevels(state);
        // Of the early exits this one alone clears activeUse; the others leave it as the last
        // played block set it.
        state.activeUse.store(false, std::memory_order_relaxed);
        return Outcome::nothingToPlay;
    }

    // The ring is loaded only under ringMutex, which PluginIPC takes before it unmaps: the mapping
    // stays valid until this block unlocks. Only tried: a busy mutex costs one silent block.
    std::unique_lock lock(state.ringMutex, std::try_to_lock);
    Source source;
    if (lock.owns_lock()) {
        // Acquire: pairs with the link's release store, so the slot published before the ring is seen.
        source.ring = state.ring.load(std::memory_order_acquire);
    } else if (state.ring.load(std::memory_order_relaxed) != nullptr) {
        // Without the lock the pointer is compared with null and never followed, as it may be
        // unmapped at any moment. If it was null, source.ring is still null and the block is
        // counted as a missing ring below.
        leaveNothingToPlay(buffer);
        zeroLevels(state);
        return Outcome::nothingToPlay;
    }
    if (source.ring == nullptr) {
        state.ringMissingCount.fetch_add(1, std::memory_order_relaxed);
        leaveNothingToPlay(buffer);
        zeroLevels(state);
        // The next ring's first beat then starts the timing anew, even if it happens to equal the
        // last value of the old ring.
        heartbeatSeen = false;
        return Outcome::nothingToPlay;
    }
    if (heartbeatIsStale(*source.ring)) {
        state.staleHeartbeatCount.fetch_add(1, std::memory_order_relaxed);
        leaveNothingToPlay(buffer);
        zeroLevels(state);
        return Outcome::nothingToPlay;
    }

    const quavermint::RingFormat format = quavermint::ringFormat(*source.ring);
    state.ringRate.store(format.sampleRate, std::memory_order_relaxed);
    source.channels = format.channels;
    // A rate of 0 is taken as the host's own, which leaves the drift correction as the whole
    // ratio.
    source.producerRate = format.sampleRate != 0 ? format.sampleRate : hostRate;
    source.slot = state.liveSlot.load(std::memory_order_relaxed);
    if (hostRate == 0 || source.producerRate == 0) {
        leaveNothingToPlay(buffer);
        return Outcome::nothingToPlay;
    }
    const Outcome outcome = playFromRing(buffer, state, source);
    if (outcome == Outcome::played) {
        // Skipped for a silent gate, so the track's own input passes without mono, filter or gain.
        finishBlock(buffer, state, parameters);
    }
    return outcome;
}

LiveRingReader::Outcome LiveRingReader::playFromRing(juce::AudioBuffer<float>& buffer, PluginCaptureState& state,
                                                     const Source& source) noexcept {
    state.resamplerUsed.store(1, std::memory_order_relaxed);
    const int length = buffer.getNumSamples();
    // At most two channels are played: a capture of six gives its first two, and a mono host gets
    // the first alone.
    const int played = std::min({static_cast<int>(source.channels), buffer.getNumChannels(), 2});

    std::uint64_t available = availableFrames(source);
    const std::uint64_t target = prefillTarget(source.producerRate, static_cast<double>(preparedBlock) / hostRate);
    // What the target keeps above one host block (at least 30 ms).
    const double blockFrames = static_cast<double>(preparedBlock) * source.producerRate / hostRate;
    // With both rates at 48000 and a block of 512, the target of 2400 leaves a margin of 1888, so
    // the backlog skip below starts above a smoothed fill of 4288.
    const double margin = std::max(0.0, static_cast<double>(target) - blockFrames);
    // While waiting nothing is read, so the slot can fill up to the target.
    if (!primed) {
        if (available < target) {
            leaveNothingToPlay(buffer);
            zeroLevels(state);
            return Outcome::nothingToPlay;
        }
        primed = true;
        resetInterpolators(source.producerRate);
        available = skipBacklog(source, available, target, state);
        // Seeded with the real fill; a value left from before the wait would steer the rate
        // wrongly until the smoothing caught up.
        smoothedFill = static_cast<double>(available);
    } else if (source.producerRate != lastProducerRate) {
        // The interpolators' history holds samples at the old rate, and the old fill was counted
        // in frames of that rate, so both start over.
        resetInterpolators(source.producerRate);
        smoothedFill = static_cast<double>(available);
    } else {
        // Over at least kFillSmoothingBlocks of the prepared length: a long block samples the fill
        // seldom, and each sample swings by a producer's chunk.
        const double blockSeconds = static_cast<double>(length) / hostRate;
        const double smoothing =
            std::max(kFillSmoothingSeconds, kFillSmoothingBlocks * static_cast<double>(preparedBlock) / hostRate);
        // A block of 512 at 48000 Hz lasts 10.7 ms against 200 ms of smoothing and moves the value
        // by about 5 % of the difference. For 4096 the smoothing is 683 ms and the step about 12
        // %.
        smoothedFill += (1.0 - std::exp(-blockSeconds / smoothing)) * (static_cast<double>(available) - smoothedFill);
        if (smoothedFill > static_cast<double>(target) + margin) {
            available = skipBacklog(source, available, target, state);
            // Without this the smoothed value would stay above the limit after the skip and ask
            // for another one on the next block.
            smoothedFill = static_cast<double>(available);
        }
    }

    const double band = kDriftBandShare * margin;
    // Producer frames per host frame. From 44100 to 48000 without correction it is 0.91875, so 512
    // host frames need 470.4, rounded up to 471, and the window with the look-ahead is 475.
    ratio = driftCorrection(fillBeyondBand(smoothedFill, target, band), target) * source.producerRate / hostRate;
    const auto needed = static_cast<std::size_t>(std::ceil(length * ratio));
    const std::size_t window = needed + kLookAheadFrames;
    const std::size_t framesRead = readFrames(source, window);
    state.readFrames.fetch_add(static_cast<std::uint32_t>(framesRead), std::memory_order_relaxed);
    if (framesRead < window) {
        // A short read is still played; readFrames has filled the rest of the window with zeros.
        state.underrunCount.fetch_add(1, std::memory_order_relaxed);
    }

    if (build == PluginBuild::effect) {
        const std::span<const float> samples(scratch.data(), framesRead * source.channels);
        const bool silent = std::all_of(samples.begin(), samples.end(),
                                        [](float sample) { return std::abs(sample) <= kSilenceGate; });
        if (silent) {
            // Silence advances the slot at the normal pace: of 475 frames read, 470 count as used
            // and 5 go back. Otherwise the look-ahead would be lost on each silent block and the
            // fill would sink. An empty read also lands here, as a test over no samples holds.
            const auto consumed = std::min(static_cast<std::size_t>(std::lround(length * ratio)), framesRead);
            giveBack(source, framesRead - consumed);
            state.silentGateCount.fetch_add(1, std::memory_order_relaxed);
            zeroLevels(state);
            return Outcome::silentGate;
        }
    }

    int consumed = 0;
    for (int k = 0; k < played; ++k) {
        std::vector<float>& input = channelBuffers[static_cast<std::size_t>(k)];
        ensureSize(input, window);
        for (std::size_t frame = 0; frame < window; ++frame) {
            input[frame] = scratch[frame * source.channels + static_cast<std::size_t>(k)];
        }
        // Returns the input frames used. Both channels start from the same reset and run at the
        // same ratio, so the last channel's count holds for both.
        consumed = interpolators[static_cast<std::size_t>(k)].process(ratio, input.data(), buffer.getWritePointer(k),
                                                                       length);
    }
    // Frames read and not used go back to the slot; the zeros padding a short read are not the
    // slot's to take back.
    if (framesRead > static_cast<std::size_t>(consumed)) {
        giveBack(source, framesRead - static_cast<std::size_t>(consumed));
    }
    // A short read that still brought frames keeps the reader primed.
    if (framesRead == 0) {
        primed = false; // wait for the pre-fill again
    }

    int firstUnplayed = played;
    if (source.channels == 1 && played == 1 && buffer.getNumChannels() >= 2) {
        buffer.copyFrom(1, 0, buffer, 0, 0, length); // a mono capture plays on both sides
        firstUnplayed = 2;
    }
    // Channels without capture audio are cleared, or the host's earlier contents would sound
    // beside the capture.
    for (int channel = firstUnplayed; channel < buffer.getNumChannels(); ++channel) {
        buffer.clear(channel, 0, length);
    }
    return Outcome::played;
}

std::uint64_t LiveRingReader::skipBacklog(const Source& source, std::uint64_t available, std::uint64_t target,
                                          PluginCaptureState& state) noexcept {
    if (available <= target || source.slot < 0 || source.slot >= quavermint::kRingSlots) {
        return available;
    }
    const std::size_t frameBytes = source.channels * sizeof(float);
    reader.slot = source.slot;
    // The amount to keep is given in bytes, along with the frame size so that the skip stays on a
    // frame boundary and the channels do not swap.
    const std::uint64_t skipped = quavermint::skipSharedAudioBuffer(*source.ring, reader, target * frameBytes, frameBytes);
    if (skipped == 0) {
        return available;
    }
    state.backlogSkipCount.fetch_add(1, std::memory_order_relaxed);
    // Measured again, since the producer may have written more in the meantime.
    return availableFrames(source);
}

bool LiveRingReader::heartbeatIsStale(const quavermint::SharedAudioBuffer& ring) noexcept {
    const std::uint32_t beat = quavermint::loadHeartbeat(ring);
    const std::uint32_t now = milliseconds();
    // Only a change of the value counts, so the two sides need no common clock. The first beat
    // seen starts the timing at now and is therefore not stale.
    if (!heartbeatSeen || beat != lastHeartbeat) {
        lastHeartbeat = beat;
        heartbeatChangedAt = now;
        heartbeatSeen = true;
    }
    // If the beat changed at 4294967000 and the counter now reads 2000, the difference is 2296 ms,
    // which is not yet stale.
    return now - heartbeatChangedAt > kStaleHeartbeatMs; // unsigned: right across the counter's wrap
}

std::uint64_t LiveRingReader::availableFrames(const Source& source) const noexcept {
    if (source.slot < 0 || source.slot >= quavermint::kRingSlots) {
        return 0;
    }
    const std::uint64_t written = quavermint::loadWritePos(*source.ring);
    const std::uint64_t read = quavermint::loadReadPos(*source.ring, source.slot);
    // Positions count bytes: 19200 unread bytes of stereo floats are 2400 frames. A read position
    // ahead of the write position gives 0 instead of wrapping to a huge number.
    return written >= read ? (written - read) / (source.channels * sizeof(float)) : 0;
}

void LiveRingReader::resetInterpolators(std::uint32_t producerRate) noexcept {
    for (auto& interpolator : interpolators) {
        interpolator.reset();
    }
    lastProducerRate = producerRate;
}

std::size_t LiveRingReader::readFrames(const Source& source, std::size_t frames) noexcept {
    const std::size_t floats = frames * source.channels;
    ensureSize(scratch, floats);
    const std::size_t frameBytes = source.channels * sizeof(float);
    std::size_t bytes = 0;
    if (source.slot >= 0 && source.slot < quavermint::kRingSlots) {
        reader.slot = source.slot;
        // Loaded afresh for each read, because a skip or a give-back may have moved the slot since
        // the last one.
        reader.cursor = quavermint::loadReadPos(*source.ring, source.slot);
        const std::span<std::byte> into(reinterpret_cast<std::byte*>(scratch.data()), floats * sizeof(float));
        bytes = quavermint::readSharedAudioBuffer(*source.ring, reader, into, frameBytes).bytes;
    }
    const std::size_t framesRead = bytes / frameBytes;
    if (framesRead < frames) {
        // The scratch is reused, so without the zeros the end of a short read would replay samples
        // of an earlier block.
        std::fill(scratch.begin() + static_cast<std::ptrdiff_t>(framesRead * source.channels),
                  scratch.begin() + static_cast<std::ptrdiff_t>(floats), 0.0f);
    }
    return framesRead;
}

void LiveRingReader::giveBack(const Source& source, std::size_t frames) noexcept {
    if (frames == 0 || source.slot < 0 || source.slot >= quavermint::kRingSlots) {
        return;
    }
    // Must follow readFrames in the same block, as it relies on the reader that call left behind.
    quavermint::giveBackSharedAudioBuffer(*source.ring, reader, frames * source.channels * sizeof(float));
}

void LiveRingReader::finishBlock(juce::AudioBuffer<float>& buffer, PluginCaptureState& state,
                                 const Parameters& parameters) noexcept {
    const int length = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();

    if (isOn(parameters.mono) && channels >= 2) {
        float* left = buffer.getWritePointer(0);
        float* right = buffer.getWritePointer(1);
        for (int i = 0; i < length; ++i) {
            // The average cannot exceed the louder side: 0.8 and 0.4 give 0.6. Channels past the
            // second keep their audio.
            left[i] = right[i] = (left[i] + right[i]) * 0.5f;
        }
    }
    if (isOn(parameters.dcFilter) && !dcFilters.empty()) {
        juce::dsp::AudioBlock<float> block(buffer);
        // The host may pass more channels than were prepared; those beyond the filters stay
        // unfiltered.
        const int filtered = std::min(channels, dcFilterChannels());
        for (int channel = 0; channel < filtered; ++channel) {
            auto channelBlock = block.getSingleChannelBlock(static_cast<std::size_t>(channel));
            dcFilters[static_cast<std::size_t>(channel)].process(
                juce::dsp::ProcessContextReplacing<float>(channelBlock));
        }
    }
    const float factor =
        pluginparams::gainFactor(parameters.gainDb != nullptr ? parameters.gainDb->load(std::memory_order_relaxed) : 0.0f);
    if (factor != 1.0f) {
        buffer.applyGain(factor);
    }

    float peak = 0.0f;
    if (!buffer.hasBeenCleared()) {
        for (int channel = 0; channel < std::min(channels, 2); ++channel) {
            peak = std::max(peak, buffer.getMagnitude(channel, 0, length));
        }
    }
    // Taken after the gain but before the mute, so the peak still shows the capture while the
    // output is off.
    state.outputPeak.store(peak, std::memory_order_relaxed);

    if (peak > kAudioPeak && !state.audioReached.load(std::memory_order_relaxed)) {
        // A block counts with its whole length once its peak is loud enough, and quiet blocks in
        // between do not reset the sum. At 48000 Hz the goal is 144000 frames, or 282 loud blocks
        // of 512.
        audioFrames += length;
        if (hostRate > 0 && audioFrames >= static_cast<std::int64_t>(kAudioReachedSeconds) * hostRate) {
            state.audioReached.store(true, std::memory_order_relaxed);
        }
    }

    const bool outputOn = state.outputEnabled.load(std::memory_order_relaxed);
    if (!outputOn) {
        // Muted last, after the slot was read, so a muted instance keeps pace with the producer
        // and builds up no backlog.
        buffer.clear();
    }
    state.activeUse.store(outputOn, std::memory_order_relaxed);
}

void LiveRingReader::leaveNothingToPlay(juce::AudioBuffer<float>& buffer) const noexcept {
    // A buffer already marked as cleared is not written again.
    if (build == PluginBuild::instrument && !buffer.hasBeenCleared()) {
        buffer.clear();
    }
}

void LiveRingReader::zeroLevels(PluginCaptureState& state) noexcept {
    for (auto& level : state.levels) {
        level.store(0.0f, std::memory_order_relaxed);
    }
}
