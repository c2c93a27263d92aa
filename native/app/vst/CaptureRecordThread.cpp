/*
 * Runs a background thread that reads captured audio from the shared ring, measures it for the
 * meters and, in Record mode, hands it to the recorder. Each pass of runPass maps the ring, stamps
 * the reader slots, reads one block into scratch, splits it into planar channels, measures it and
 * feeds the take. In Record mode it reads through the live slot under the ring mutex; in other
 * modes it claims a slot of its own. Results reach other threads through the atomics in the shared
 * state.
 */
#include "app/vst/CaptureRecordThread.h"

#include "app/vst/PluginParameters.h"
#include "app/vst/RingHandover.h"
#include "core/ring/RingReaderSlot.h"
#include "core/ring/SharedAudioBuffer.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <span>

// An empty clock is replaced by ringStampNow, so stampClock can be called without a check.
CaptureRecordThread::CaptureRecordThread(PluginCaptureState& captureState, quavermint::RecorderEngine& takeRecorder,
                                         StampClock clock)
    : juce::Thread(kThreadName),
      state(captureState),
      recorder(takeRecorder),
      stampClock(clock ? std::move(clock) : StampClock(&quavermint::ringStampNow)) {}

CaptureRecordThread::~CaptureRecordThread() {
    // The thread uses this object's members, so it has to end before they are destroyed.
    stop();
}

// The pointers are kept, not the values, so the atomics must outlive the thread. They are plain
// fields that the thread reads without a lock, so set them before start(). A null gain reads as 0
// dB and a null mono as off.
void CaptureRecordThread::setParameters(const std::atomic<float>* gainDb, const std::atomic<float>* mono) {
    gainValue = gainDb;
    monoValue = mono;
}

void CaptureRecordThread::start() {
    if (!isThreadRunning()) {
        startThread();
    }
}

void CaptureRecordThread::stop() {
    signalThreadShouldExit();
    notify();
    stopThread(kStopTimeoutMs);
}

void CaptureRecordThread::run() {
    while (!threadShouldExit()) {
        const int waitMs = runPass();
        // Zero means more audio may be waiting, so the next pass follows at once.
        if (waitMs > 0) {
            wait(waitMs);
        }
    }
    finish();
}

// Runs on the thread itself after its last pass, so the slot is given back without a pass still
// reading from it.
void CaptureRecordThread::finish() {
    const ScopedRingUse use(state);
    if (use.ring() != nullptr) {
        releaseOwnSlot(*use.ring());
    }
    ownReader = quavermint::RingReader{};
}

int CaptureRecordThread::runPass() {
    const ScopedRingUse use(state); // the ring stays mapped until this pass ends
    quavermint::SharedAudioBuffer* ring = use.ring();
    const CaptureMode mode = state.captureMode.load(std::memory_order_relaxed);
    const bool recordMode = mode == CaptureMode::record;
    if (ring != nullptr) {
        // Stamping comes before the lease test, so the live slot's heartbeat is refreshed even
        // while this instance does not hold the lease.
        stampSlots(*ring, stampClock());
    }

    if (ring == nullptr || !state.leaseOwner.load(std::memory_order_relaxed)) {
        // Without a ring or the lease the meters drop to zero at once; the gradual fall below is
        // for a ring that is merely empty.
        levels.fill(0.0f);
        publishLevels();
        if (recordMode) {
            state.activeUse.store(false, std::memory_order_relaxed);
        }
        if (ring != nullptr) {
            releaseOwnSlot(*ring);
        }
        ownReader = quavermint::RingReader{}; // without a ring, the link has freed it
        return kIdleWaitMs;
    }

    // Read anew on each pass, so a change of rate or channel count takes effect with the next
    // block.
    const quavermint::RingFormat format = quavermint::ringFormat(*ring);
    std::size_t bytes = 0;
    if (recordMode) {
        // Leftover from another mode: recording drains the live slot, and a slot of its own would
        // stay claimed for nothing.
        releaseOwnSlot(*ring);
        // The audio thread only tries this mutex, and in Record mode it does not read the ring.
        std::lock_guard serialise(state.ringMutex);
        quavermint::RingReader live;
        live.slot = state.liveSlot.load(std::memory_order_relaxed);
        if (live.holdsSlot()) {
            // The reader is rebuilt on each pass from the position stored in the ring, so no
            // cursor is carried over from an earlier pass.
            live.cursor = quavermint::loadReadPos(*ring, live.slot);
            bytes = readSlot(*ring, live, format.channels);
        }
    } else {
        if (!ownReader.holdsSlot()) {
            ownReader = quavermint::claimReaderSlot(*ring, stampClock());
            // The slot number is also published in recordSlot, because releaseOwnSlot frees the
            // slot only while that still names it.
            state.recordSlot.store(ownReader.slot, std::memory_order_relaxed); // -1: try again next pass
        }
        bytes = readSlot(*ring, ownReader, format.channels);
    }

    // With 8-byte stereo frames, 4096 bytes make 512 frames.
    const int frames = static_cast<int>(bytes / format.frameBytes());
    if (frames == 0) {
        for (float& level : levels) {
            level *= kLevelDecay;
        }
        publishLevels();
        if (recordMode) {
            state.activeUse.store(recorder.isRecording(), std::memory_order_relaxed);
        }
        return kShortReadWaitMs;
    }
    prepareBlock(frames, format.channels);
    measureLevels();
    if (recordMode) {
        feedRecorder(format.sampleRate);
        state.activeUse.store(recorder.isRecording(), std::memory_order_relaxed);
    }
    // A full block suggests a backlog, so the thread reads on without waiting; a shorter one means
    // it has caught up.
    return frames >= kMaxFramesPerPass ? 0 : kShortReadWaitMs;
}

std::size_t CaptureRecordThread::readSlot(quavermint::SharedAudioBuffer& ring, quavermint::RingReader& reader,
                                          std::uint32_t channels) noexcept {
    const std::size_t floats = static_cast<std::size_t>(channels) * kMaxFramesPerPass;
    if (scratch.size() < floats) {
        scratch.resize(floats); // only when the ring's channel count grows
    }
    // A failed claim ends here as zero bytes, which runPass treats like an empty ring.
    if (!reader.holdsSlot()) {
        return 0;
    }
    const std::span<std::byte> into(reinterpret_cast<std::byte*>(scratch.data()), floats * sizeof(float));
    return quavermint::readSharedAudioBuffer(ring, reader, into, channels * sizeof(float)).bytes;
}

void CaptureRecordThread::releaseOwnSlot(quavermint::SharedAudioBuffer& ring) noexcept {
    // The exchange makes one release of the two that may race (this thread's and the link's).
    const int slot = state.recordSlot.exchange(-1, std::memory_order_relaxed);
    // If the exchange gave -1, the slot was already released or lost, and only the local reader is
    // reset. Slot 0 is never released here.
    if (slot >= 1 && slot < quavermint::kRingSlots && slot == ownReader.slot) {
        quavermint::releaseReaderSlot(ring, ownReader);
    }
    ownReader = quavermint::RingReader{};
}

void CaptureRecordThread::stampSlots(quavermint::SharedAudioBuffer& ring, std::uint16_t now) noexcept {
    quavermint::refreshSlotHeartbeat(ring, state.liveSlot.load(std::memory_order_relaxed), now);
    if (ownReader.holdsSlot() && !quavermint::stampReaderSlot(ring, ownReader, now)) {
        // Taken over by another reader after a long stall: the slot is no longer ours to free.
        int lost = ownReader.slot;
        // Clears recordSlot only if it still names the lost slot. A later releaseOwnSlot then
        // finds -1 and leaves the new holder's slot alone.
        state.recordSlot.compare_exchange_strong(lost, -1, std::memory_order_relaxed);
    }
}

void CaptureRecordThread::prepareBlock(int frames, std::uint32_t channels) noexcept {
    // Channels beyond the second are dropped, but the copy still steps by the full count: with 6
    // channels, frame 2 of the right side is scratch[13].
    const int planarChannels = static_cast<int>(std::min<std::uint32_t>(channels, 2));
    planar.setSize(planarChannels, frames, false, false, true);
    for (int channel = 0; channel < planarChannels; ++channel) {
        float* out = planar.getWritePointer(channel);
        for (int frame = 0; frame < frames; ++frame) {
            out[frame] = scratch[static_cast<std::size_t>(frame) * channels + static_cast<std::size_t>(channel)];
        }
    }
    const float factor = pluginparams::gainFactor(gainValue != nullptr ? gainValue->load(std::memory_order_relaxed) : 0.0f);
    if (factor != 1.0f) {
        planar.applyGain(factor);
    }
    // The switch is a float parameter, on from 0.5 upwards. Averaging instead of adding keeps the
    // sum in range: 0.8 and 0.2 become 0.5 on both sides.
    if (monoValue != nullptr && monoValue->load(std::memory_order_relaxed) >= 0.5f && channels >= 2) {
        float* left = planar.getWritePointer(0);
        float* right = planar.getWritePointer(1);
        for (int frame = 0; frame < frames; ++frame) {
            left[frame] = right[frame] = (left[frame] + right[frame]) * 0.5f;
        }
    }
}

// Slots 0 and 1 hold the peaks, 2 and 3 the RMS values. A louder block raises a level at once, a
// quieter one lets it decay. With a mono block the right side just decays. The division by frames
// relies on runPass returning early when nothing was read.
void CaptureRecordThread::measureLevels() noexcept {
    const int frames = planar.getNumSamples();
    for (int channel = 0; channel < 2; ++channel) {
        float peak = 0.0f;
        float rms = 0.0f;
        if (channel < planar.getNumChannels()) {
            peak = planar.getMagnitude(channel, 0, frames);
            const float* samples = planar.getReadPointer(channel);
            double sum = 0.0;
            for (int i = 0; i < frames; ++i) {
                sum += static_cast<double>(samples[i]) * samples[i];
            }
            rms = static_cast<float>(std::sqrt(sum / frames));
        }
        auto& peakLevel = levels[static_cast<std::size_t>(channel)];
        auto& rmsLevel = levels[static_cast<std::size_t>(channel) + 2];
        peakLevel = std::max(peakLevel * kLevelDecay, peak);
        rmsLevel = std::max(rmsLevel * kLevelDecay, rms);
    }
    publishLevels();
}

void CaptureRecordThread::publishLevels() noexcept {
    for (std::size_t i = 0; i < levels.size(); ++i) {
        state.levels[i].store(levels[i], std::memory_order_relaxed);
    }
}

void CaptureRecordThread::feedRecorder(std::uint32_t ringRate) noexcept {
    const bool recording = recorder.isRecording();
    if (recording) {
        const double takeRate = recorder.takeSampleRate();
        // The take's rate is rounded to whole hertz before comparing. A ring rate of 0 turns
        // conversion off, and the block is written as it is.
        const bool convert = ringRate != 0 && static_cast<long>(ringRate) != std::lround(takeRate);
        const bool bridged = recorder.bridgePendingGap();
        // The interpolators remember earlier samples, which must not leak into a new take, across
        // a bridged gap or into another rate.
        if (!wasRecording || bridged || ringRate != lastRingRate) {
            for (auto& interpolator : interpolators) {
                interpolator.reset();
            }
            lastRingRate = ringRate;
        }
        // A mono capture fills both sides of a stereo take instead of being dropped by it.
        const int frames = planar.getNumSamples();
        if (planar.getNumChannels() == 1 && recorder.takeChannels() >= 2) {
            // The first true keeps the left channel's samples while the buffer grows; the copy
            // below needs them.
            planar.setSize(2, frames, true, false, true);
            planar.copyFrom(1, 0, planar, 0, 0, frames);
        }
        if (convert) {
            // Input samples per output sample: 96000 into 48000 gives 2.0, so 512 frames become
            // 256.
            const double ratio = static_cast<double>(ringRate) / takeRate;
            const auto produced = static_cast<int>(std::floor(frames / ratio));
            if (produced > 0) {
                resampled.setSize(planar.getNumChannels(), produced, false, false, true);
                for (int channel = 0; channel < planar.getNumChannels(); ++channel) {
                    interpolators[static_cast<std::size_t>(channel)].process(
                        ratio, planar.getReadPointer(channel), resampled.getWritePointer(channel), produced);
                }
                recorder.write(resampled);
            }
        } else {
            recorder.write(planar);
        }
    }
    // Also updated while idle, so the first block of the next take is seen as a start.
    wasRecording = recording;
}
