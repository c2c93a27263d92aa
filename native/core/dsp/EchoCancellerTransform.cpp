/*
 * Cuts an interleaved float microphone stream into 10 ms blocks, runs the first channel through
 * webrtc's echo canceller and pushes the result on with timestamps derived from the queued audio.
 * Speaker audio arrives through Reference::push, which hands it to feedReference before forwarding
 * it; there it is queued and cut into blocks of the same length. The two paths meet only in the
 * shared Engine, and each has its own lock and queue, so neither waits for the other's lock.
 * Samples that don't fill a block stay queued for the next packet. Turning cancellation off sends
 * queued microphone samples on uncancelled and drops queued speaker samples.
 */
#include "core/dsp/EchoCancellerTransform.h"

#include "core/dsp/TimeUnits.h"
#include "core/log/Log.h"

#include <webrtc/common.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace quavermint {

namespace {

constexpr std::int64_t kNearJump = 200'000; // 20 ms
// webrtc's metrics report this level while they have no value.
constexpr int kNoMetric = -100;
// The extended filter reaches further back in time, but at 8 and 16 kHz, where the canceller runs on
// the full band, it diverges to NaN on an echo without noise of its own. From 32 kHz on it works on
// the split lower band and stays finite.
constexpr int kExtendedFilterFromRate = 32000;

bool allFinite(const std::vector<float>& samples)
{
    return std::all_of(samples.begin(), samples.end(), [](float s) { return std::isfinite(s); });
}

// A non-finite sample handed to the canceller stays in its filter state for good.
void zeroNonFinite(float* samples, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (!std::isfinite(samples[i])) {
            samples[i] = 0.0f;
        }
    }
}

} // namespace

// One webrtc AudioProcessing instance with the classic echo canceller and its block buffers.
class EchoCancellerTransform::Engine {
public:
    // The block buffers are sized here once, from a hundredth of the sample rate: 480 frames at
    // 48000 Hz, 160 at 16000 Hz. push and feedReference must fill exactly that many frames before
    // they ask for a block to be processed.
    Engine(int sampleRate, int channels)
        : sampleRate(sampleRate), channels(channels), framesPerBlock(sampleRate / 100),
          farBuffers(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(framesPerBlock))),
          nearInput(static_cast<std::size_t>(framesPerBlock)), nearProcessed(static_cast<std::size_t>(framesPerBlock))
    {
        // No high-pass filter: together with the extended filter it drove the canceller to NaN
        // within a second at 16 kHz.
        webrtc::Config config;
        // Config takes ownership of the option objects passed to Set, so they are not deleted
        // here.
        config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(sampleRate >= kExtendedFilterFromRate));
        config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
        config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
        processing.reset(webrtc::AudioProcessing::Create(config));
        webrtc::EchoCancellation* aec = processing->echo_cancellation();
        aec->enable_drift_compensation(false);
        aec->enable_metrics(true);
        aec->Enable(true);
        processing->high_pass_filter()->Enable(false);
        for (std::size_t ch = 0; ch < farBuffers.size(); ++ch) {
            // These pointers stay valid because farBuffers is never resized after construction;
            // resizing a channel would leave webrtc reading freed memory.
            farPointers.push_back(farBuffers[ch].data());
        }
    }

    // Near-end thread, under the near lock. Cancels one block of `nearInput` into
    // `nearProcessed`; when the canceller fails, the block passes through unchanged. False when
    // the canceller's output was not finite: then the block passed through and the canceller
    // starts afresh, since a diverged filter never recovers.
    bool processNearBlock()
    {
        zeroNonFinite(nearInput.data(), nearInput.size());
        const float* source[1] = {nearInput.data()};
        float* destination[1] = {nearProcessed.data()};
        const webrtc::StreamConfig config(sampleRate, 1);
        // webrtc expects a delay before every ProcessStream call while the echo canceller is on
        // and returns an error otherwise. The delay-agnostic mode estimates the real delay itself,
        // so zero is enough.
        processing->set_stream_delay_ms(0);
        if (processing->ProcessStream(source, config, config, destination) != webrtc::AudioProcessing::kNoError) {
            // An error from webrtc still returns true: the caller counts only blocks with
            // non-finite output, and the canceller keeps its state here.
            nearProcessed = nearInput;
            return true;
        }
        if (allFinite(nearProcessed)) {
            return true;
        }
        // nearInput had its non-finite samples zeroed above, so this fallback is finite too.
        nearProcessed = nearInput;
        processing->Initialize();
        return false;
    }

    // Far-end thread, under the far lock. Hands one block of `farBuffers` to the canceller.
    void processFarBlock()
    {
        for (std::vector<float>& buffer : farBuffers) {
            zeroNonFinite(buffer.data(), buffer.size());
        }
        const webrtc::StreamConfig config(sampleRate, channels);
        // webrtc writes its result back into farBuffers. Nobody reads it: the speakers get the
        // original packet, and the next block overwrites the buffers.
        processing->ProcessReverseStream(farPointers.data(), config, config, farPointers.data());
    }

    double echoReturnLossEnhancement() const
    {
        webrtc::EchoCancellation::Metrics metrics{};
        if (processing->echo_cancellation()->GetMetrics(&metrics) != webrtc::AudioProcessing::kNoError) {
            return std::numeric_limits<double>::quiet_NaN();
        }
        const int average = metrics.echo_return_loss_enhancement.average;
        // Turning the marker into NaN keeps callers from taking -100 for a measured level in dB.
        return average == kNoMetric ? std::numeric_limits<double>::quiet_NaN() : static_cast<double>(average);
    }

    const int sampleRate;
    const int channels;
    const int framesPerBlock;
    std::vector<std::vector<float>> farBuffers; // one block per channel
    std::vector<float*> farPointers;
    std::vector<float> nearInput;     // one block of the first channel
    std::vector<float> nearProcessed; // one block, cancelled

private:
    std::unique_ptr<webrtc::AudioProcessing> processing;
};

EchoCancellerTransform::EchoCancellerTransform(std::shared_ptr<IMediaSink> next, const AudioDescription& format)
    : next(std::move(next)), format(format)
{
    // The blockAlign test demands tightly packed frames. push and feedReference rely on it when
    // they turn a frame count into frames * channels floats for their copies.
    if (format.sampleRate >= 8000 && format.channels > 0 && format.bitsPerSample == 32 &&
        format.sampleFormat == SampleFormat::Float && format.blockAlign == format.channels * 4) {
        // The engine is assigned only here, so the other methods can test the pointer without a
        // lock.
        engine = std::make_unique<Engine>(static_cast<int>(format.sampleRate), static_cast<int>(format.channels));
    } else {
        QM_LOG_WARN("EchoCanceller: {}Hz {}ch is not a float format it can run on; passing the mic through",
                    format.sampleRate, format.channels);
    }
}

// Defined here because Engine is an incomplete type in the header, and unique_ptr needs the full
// type to delete it.
EchoCancellerTransform::~EchoCancellerTransform() = default;

std::shared_ptr<EchoCancellerTransform::Reference> EchoCancellerTransform::createReference(
    std::shared_ptr<IMediaSink> referenceNext)
{
    return std::make_shared<Reference>(this, std::move(referenceNext));
}

void EchoCancellerTransform::setEnabled(bool on)
{
    // Refusing here keeps enabled false without an engine, so isEnabled never reports a
    // cancellation that can't run.
    if (on && !engine) {
        QM_LOG_WARN("EchoCanceller: asked to turn on, but this build has no canceller");
        return;
    }
    // exchange returns the previous value, so when several threads set the same value at once only
    // the one that changed it logs.
    if (enabled.exchange(on) != on) {
        QM_LOG_INFO("EchoCanceller: {}", on ? "on" : "off");
    }
}

// Drops the partial blocks of an earlier run so that they aren't joined to new audio. The locks
// are taken one after the other, never nested. The canceller's learned state, the on/off setting
// and the non-finite count are kept.
void EchoCancellerTransform::start()
{
    {
        std::lock_guard lock(nearLock);
        nearQueue.clear();
        nearTime = 0;
    }
    std::lock_guard lock(farLock);
    farQueue.clear();
}

bool EchoCancellerTransform::reconfigureInput(const MediaFormat& newFormat)
{
    {
        std::lock_guard lock(nearLock);
        nearQueue.clear();
        nearTime = 0;
    }
    return next ? next->reconfigureInput(newFormat) : false;
}

double EchoCancellerTransform::echoReturnLossEnhancement() const
{
    return engine ? engine->echoReturnLossEnhancement() : std::numeric_limits<double>::quiet_NaN();
}

std::uint64_t EchoCancellerTransform::nonFiniteBlocks() const
{
    return nonFiniteCount.load(std::memory_order_relaxed);
}

// Near-end thread, under the near lock. Logged the first time and then at every power of two, so a
// canceller that keeps diverging cannot flood the log.
void EchoCancellerTransform::noteNonFiniteBlock()
{
    const std::uint64_t count = nonFiniteCount.fetch_add(1, std::memory_order_relaxed) + 1;
    // count & (count - 1) clears the lowest set bit, which leaves zero only for powers of two: 4 &
    // 3 is 0 and logs, 6 & 5 is 4 and doesn't.
    if ((count & (count - 1)) == 0) {
        QM_LOG_WARN("EchoCanceller: the canceller's output was not finite; the mic passed through for that block and "
                    "the canceller started afresh ({} block(s) so far)",
                    count);
    }
}

int EchoCancellerTransform::framesPerBlock() const
{
    return engine ? engine->framesPerBlock : 0;
}

void EchoCancellerTransform::push(int stream, const std::shared_ptr<MediaPacketSample>& packet)
{
    if (!packet || packet->data == nullptr || packet->size == 0) {
        return;
    }
    const std::size_t channels = format.channels;

    if (!engine || !enabled.load(std::memory_order_relaxed)) {
        // Pass-through; what an earlier enabled period left queued goes first.
        std::vector<float> leftover;
        std::int64_t leftoverTime = 0;
        {
            std::lock_guard lock(nearLock);
            if (!nearQueue.empty()) {
                // Swapping empties the queue, so these samples go out once, before the current
                // packet, and keep the stream in order. They are less than one block, since the
                // cancelling path below takes out every whole block.
                leftover.swap(nearQueue);
                leftoverTime = nearTime;
                nearTime = 0;
            }
        }
        if (next && !leftover.empty()) {
            auto flushed = std::make_shared<MediaPacketSample>();
            flushed->timestamp = leftoverTime;
            // The packet points into a local vector, so next must finish reading it before its
            // push returns.
            flushed->data = reinterpret_cast<const std::uint8_t*>(leftover.data());
            flushed->size = leftover.size() * sizeof(float);
            next->push(stream, flushed);
        }
        if (next) {
            next->push(stream, packet);
        }
        return;
    }

    std::shared_ptr<MediaPacketSample> out;
    std::vector<float> block; // owned by this call while next reads it
    {
        std::lock_guard lock(nearLock);
        const std::size_t frames = packet->size / format.blockAlign;
        const std::size_t queuedFrames = nearQueue.size() / channels;
        if (nearQueue.empty()) {
            nearTime = packet->timestamp;
        } else {
            // Where the new packet should start if it follows the queue without a gap: 240 queued
            // frames at 48000 Hz put it 5 ms, or 50,000 units, after nearTime.
            const std::int64_t expected =
                nearTime + std::llround(static_cast<double>(queuedFrames) * kUnitsPerSecond / format.sampleRate);
            // Beyond the limit the partial block is dropped, as joining it to later audio would
            // put samples at the wrong time. Smaller deviations are ignored and the time keeps
            // running from nearTime until the queue is empty.
            if (std::llabs(packet->timestamp - expected) > kNearJump) {
                nearQueue.clear();
                nearTime = packet->timestamp;
            }
        }
        const std::size_t oldSize = nearQueue.size();
        nearQueue.resize(oldSize + frames * channels);
        std::memcpy(nearQueue.data() + oldSize, packet->data, frames * channels * sizeof(float));

        const std::size_t blockFrames = static_cast<std::size_t>(engine->framesPerBlock);
        // With 240 frames queued and 480 arriving at 48000 Hz, one block of 480 is processed, 240
        // frames remain, and nearTime moves on by 100,000 units.
        const std::size_t blocks = nearQueue.size() / (blockFrames * channels);
        if (blocks > 0) {
            nearOutput.resize(blocks * blockFrames * channels);
            for (std::size_t b = 0; b < blocks; ++b) {
                const float* in = nearQueue.data() + b * blockFrames * channels;
                float* result = nearOutput.data() + b * blockFrames * channels;
                for (std::size_t f = 0; f < blockFrames; ++f) {
                    engine->nearInput[f] = in[f * channels];
                }
                if (!engine->processNearBlock()) {
                    noteNonFiniteBlock();
                }
                for (std::size_t f = 0; f < blockFrames; ++f) {
                    for (std::size_t ch = 0; ch < channels; ++ch) {
                        result[f * channels + ch] = engine->nearProcessed[f];
                    }
                }
            }
            // nearOutput holds exactly the samples consumed, so its size is the amount to erase.
            // This must happen before the swap below, which takes that storage away.
            nearQueue.erase(nearQueue.begin(), nearQueue.begin() + static_cast<std::ptrdiff_t>(nearOutput.size()));
            const std::int64_t blockTime = nearTime;
            nearTime = nearQueue.empty()
                           ? 0
                           : nearTime + std::llround(static_cast<double>(blocks * blockFrames) * kUnitsPerSecond /
                                                     format.sampleRate);
            // Moving the result into this call's own vector lets next read it after the lock is
            // released, without another push overwriting it.
            block.swap(nearOutput);
            out = std::make_shared<MediaPacketSample>();
            out->timestamp = blockTime;
            out->data = reinterpret_cast<const std::uint8_t*>(block.data());
            out->size = block.size() * sizeof(float);
        }
    }
    if (out && next) {
        next->push(stream, out);
    }
    if (!block.empty()) {
        std::lock_guard lock(nearLock);
        // The samples left in the returned storage don't matter, because the next push resizes it
        // and writes every element before sending it.
        if (nearOutput.capacity() < block.capacity()) {
            nearOutput.swap(block); // keep the storage for the next push
        }
    }
}

void EchoCancellerTransform::feedReference(const std::shared_ptr<MediaPacketSample>& packet)
{
    if (!engine || !packet || packet->data == nullptr || packet->size == 0) {
        return;
    }
    std::lock_guard lock(farLock);
    if (!enabled.load(std::memory_order_relaxed)) {
        // Without this, a partial block from before cancellation was turned off would be joined to
        // audio from after it is turned on again.
        farQueue.clear();
        return;
    }
    const std::size_t channels = format.channels;
    // Dividing first discards an incomplete last frame. The packet is read with the microphone's
    // format, so the speaker audio must have the same sample type, channel count and rate.
    const std::size_t samples = packet->size / format.blockAlign * channels;
    const std::size_t oldSize = farQueue.size();
    farQueue.resize(oldSize + samples);
    std::memcpy(farQueue.data() + oldSize, packet->data, samples * sizeof(float));

    const std::size_t blockFrames = static_cast<std::size_t>(engine->framesPerBlock);
    const std::size_t blockSamples = blockFrames * channels;
    std::size_t offset = 0;
    while (farQueue.size() - offset >= blockSamples) {
        const float* in = farQueue.data() + offset;
        for (std::size_t f = 0; f < blockFrames; ++f) {
            for (std::size_t ch = 0; ch < channels; ++ch) {
                engine->farBuffers[ch][f] = in[f * channels + ch];
            }
        }
        engine->processFarBlock();
        offset += blockSamples;
    }
    // Erasing once after the loop moves the remaining samples to the front a single time, however
    // many blocks were processed.
    farQueue.erase(farQueue.begin(), farQueue.begin() + static_cast<std::ptrdiff_t>(offset));
}

EchoCancellerTransform::Reference::Reference(EchoCancellerTransform* canceller, std::shared_ptr<IMediaSink> next)
    : canceller(canceller), next(std::move(next))
{
}

void EchoCancellerTransform::Reference::push(int stream, const std::shared_ptr<MediaPacketSample>& packet)
{
    // The canceller gets the audio before next does, because it must know the far-end signal
    // before its echo reaches the microphone. feedReference copies what it needs, so the packet
    // goes on unchanged.
    canceller->feedReference(packet);
    if (next) {
        next->push(stream, packet);
    }
}

bool EchoCancellerTransform::Reference::reconfigureInput(const MediaFormat& format)
{
    return next ? next->reconfigureInput(format) : false;
}

} // namespace quavermint
