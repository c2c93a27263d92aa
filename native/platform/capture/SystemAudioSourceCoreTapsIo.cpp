// SystemAudioSourceCoreTaps: the IO callback of the aggregate device. Each cycle turns the tap
// buffers into interleaved float32 stereo packets on one of three paths (the chosen-apps mix, one
// channel pair of a multichannel device tap, the stereo mix of the global tap with its gain), keeps
// the peaks the watchdog decides from, and once per device tap reports the peak of every pair.
#include "platform/capture/SystemAudioSourceCoreTaps.h"

#include "core/log/Log.h"
#include "core/telemetry/Sentry.h"
#include "platform/capture/AtomicPeak.h"
#include "platform/capture/CapturePathFiles.h"
#include "platform/capture/CoreTapsLimits.h"
#include "platform/hal/HostTime.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <exception>

namespace quavermint {
namespace {

// Converts each IO cycle into packets for the sink and records the levels that other parts of the
// source read. audioCaptureCallback holds callbackMutex while it picks one path, and that path
// measures the input, applies gain where it has one, and ends in pushPacket. Measurements go out
// through atomics, while the mix buffers, the gain ramp and the reused packet belong to the
// callback. On a device tap with more than two channels, scanPairs gathers peaks over many cycles
// until about a second has been counted, then hands a copied PairReport to the diag queue, where
// logging and telemetry happen.
constexpr float kPairSignalFloor = 1e-6f;
// Caps the scan at 64 channels and sizes the fixed peak array. Pairs beyond the cap are left out
// of the report.
constexpr std::int32_t kMaxPairs = 32;
constexpr double kFallbackRate = 48000.0;

// What the per-pair report needs, copied out of the source on the IO thread.
struct PairReport {
    // Number of valid entries in peaks; the rest of the array is not read.
    std::int32_t pairs = 0;
    std::array<float, kMaxPairs> peaks{};
    float readPeak = 0.0f;
    std::int32_t left = 0;
    std::int32_t right = 1;
    // First channel of the loudest pair, always even: pair 2 gives channel 4. It stays 0 when the
    // tap has three channels or fewer, as there is no second full pair to compare.
    std::int32_t loudestChannel = 0;
    std::string label;
    std::string name;
};

// Full scale 1.0 gives 0 dB and 0.5 about -6.0 dB. Zero or less returns -144, which keeps the
// logarithm from yielding minus infinity in the report.
double decibels(float value)
{
    return value > 0.0f ? 20.0 * std::log10(static_cast<double>(value)) : -144.0;
}

// On the diag queue.
void sendPairReport(const PairReport& report)
{
    std::string text;
    for (std::int32_t j = 0; j < report.pairs; ++j) {
        // Each pair adds its two channel numbers and its level: pair 1 with a peak of 0.5 adds "
        // 2/3=-6.0".
        text += fmt::format(" {}/{}={:.1f}", 2 * j, 2 * j + 1, decibels(report.peaks[static_cast<std::size_t>(j)]));
    }
    QM_LOG_INFO("MultiCh: '{}' per-pair peaks (dBFS){} - reading ch {}+{} at {:.1f} dBFS", report.label, text,
                report.left, report.right, decibels(report.readPeak));
    // Counts paired channels, not the tap's width: a 7-channel tap has 3 pairs and is reported as
    // 6. The number is also part of the key, so the same device at another width counts as a new
    // case.
    const std::string channels = std::to_string(2 * report.pairs);
    if (seenOnce("multich-device", report.name + "/" + channels)) {
        sentry::captureFunnelEvent("funnel.capture.multich_device", {{"device", report.name}, {"channels", channels}});
    }
    // The floor of 1e-6 is -120 dBFS. If the pair being read rose above it, the recording has
    // sound and the wrong-pair report below does not apply.
    if (report.readPeak > kPairSignalFloor) {
        return;
    }
    const std::int32_t a = report.loudestChannel;
    QM_LOG_ERROR("MultiCh: reading ch {}+{} (the pair this device advertises) but the audio is on ch {}+{} - this "
                 "recording will be a silent file. Either the device's channel order differs from its numbering, or "
                 "the app playing is routing to non-default channels. Device: '{}'. Per-pair peaks (dBFS):{}",
                 report.left, report.right, a, a + 1, report.label, text);
    const std::string detail = fmt::format("{}/{}/r{}/a{}", report.name, channels, report.left, a);
    if (seenOnce("multich-wrongpair", detail)) {
        sentry::addBreadcrumb("capture", fmt::format("per-pair peaks (dBFS){} - reading ch {}+{}", text, report.left,
                                                     report.right));
        sentry::captureFunnelEvent("funnel.capture.multich_wrong_pair",
                                   {{"device", report.name},
                                    {"channels", channels},
                                    {"pair_read", fmt::format("{}+{}", report.left, report.right)},
                                    {"pair_with_audio", fmt::format("{}+{}", a, a + 1)}});
    }
}

// Returns 0 for an empty range. A NaN sample does not raise the peak, because std::max keeps its
// first argument when the comparison is false.
float largestMagnitude(const float* samples, std::size_t count)
{
    float peak = 0.0f;
    for (std::size_t i = 0; i < count; ++i) {
        peak = std::max(peak, std::fabs(samples[i]));
    }
    return peak;
}

} // namespace

// IO thread, real time: no logging and no blocking calls on the normal path; it allocates only when
// a buffer grows past what start() reserved and for a packet record the sink kept. The once-per-tap
// pair report takes deviceMutex once to copy the device's names. After an exception the source
// goes quiet (discardInput) and reports MediaFilterError 2 through the error callback.
void SystemAudioSourceCoreTaps::audioCaptureCallback(const hal::IoTimes& times, const hal::BufferList* input) noexcept
{
    // Checked before the mutex, so during a rebuild or after an error the IO thread leaves without
    // waiting for a lock.
    if (discardInput.load(std::memory_order_acquire)) {
        return;
    }
    // Stored even when the cycle brings no input, so it shows that the callback is alive and not
    // that there is sound. noteSound later reuses this value as the time of the cycle.
    lastCallbackMs.store(clock.nowMillis(), std::memory_order_relaxed);
    std::unique_lock lock(callbackMutex);
    try {
        const auto timestamp = static_cast<std::int64_t>(hal::hostTimeToUnix100ns(times.inputTime));
        if (input == nullptr || !running.load(std::memory_order_acquire)) {
            return;
        }
        // The mode is tested first because chosen applications can also run on exact-pair taps.
        // mixChosenApps checks deviceTapActive itself and picks the channels accordingly.
        if (chosenMode) {
            mixChosenApps(timestamp, *input);
        } else if (deviceTapActive.load(std::memory_order_relaxed)) {
            extractDevicePair(timestamp, *input);
        } else {
            pushStereoMix(timestamp, *input);
        }
        return;
    } catch (const std::exception& error) {
        // The lock is released before logging and before the error callback, so neither runs under
        // callbackMutex. Both handlers are needed: the method is noexcept, and an escaping
        // exception would end the process.
        lock.unlock();
        QM_LOG_ERROR("Exception in audioCaptureCallback: {}", error.what());
    } catch (...) {
        lock.unlock();
        QM_LOG_ERROR("Unknown error in audioCaptureCallback");
    }
    discardInput.store(true, std::memory_order_release);
    reportError(MediaFilterError{MediaFilterError::kSourceFailed});
}

void SystemAudioSourceCoreTaps::mixChosenApps(std::int64_t timestamp, const hal::BufferList& input)
{
    if (passSoleChosenApp(timestamp, input)) {
        return;
    }
    std::int64_t frames = 0;
    for (const hal::AudioBuffer& buffer : input.buffers) {
        if (buffer.data != nullptr && buffer.channels >= 1) {
            // The longest buffer sets the packet length. A stereo buffer of 4096 bytes holds 4096
            // / (2 * 4) = 512 frames; shorter buffers add nothing to the rest, which stays at the
            // zeros assigned below.
            frames = std::max<std::int64_t>(frames, buffer.byteSize / (buffer.channels * sizeof(float)));
        }
    }
    if (frames == 0) {
        return;
    }
    mixBuffer.assign(static_cast<std::size_t>(frames) * 2, 0.0f);
    // Gains are matched to buffers by index, so they are used only when the counts agree.
    // Otherwise each buffer is mixed at full level instead of with a neighbour's gain.
    const bool perTapGain = tapGains.size() == input.buffers.size();
    const bool exactPair = deviceTapActive.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < input.buffers.size(); ++i) {
        const hal::AudioBuffer& buffer = input.buffers[i];
        if (buffer.data == nullptr || buffer.channels < 1) {
            continue;
        }
        const float gain = perTapGain ? tapGains[i] : 1.0f;
        if (gain <= 0.0f) {
            continue;
        }
        const auto channels = static_cast<std::int32_t>(buffer.channels);
        const std::int64_t bufferFrames = buffer.byteSize / (buffer.channels * sizeof(float));
        std::int32_t left = exactPair ? pairLeft.load(std::memory_order_relaxed) : 0;
        std::int32_t right = exactPair ? pairRight.load(std::memory_order_relaxed) : (channels >= 2 ? 1 : 0);
        // A buffer narrower than the pair asks for falls back to its first channels, which keeps
        // the reads inside the frame. Pair 2/3 on a stereo buffer becomes 0/1, and a mono buffer
        // feeds channel 0 to both sides.
        if (channels <= left || channels <= right) {
            left = 0;
            right = channels >= 2 ? 1 : 0;
        }
        // Per-tap gain can only lower an application: 0.5 halves it, and 1.5 is treated as 1.
        // Raising the level is left to the mixdown gain after the sum.
        const float scale = gain >= 1.0f ? 1.0f : gain;
        const std::int64_t count = std::min(bufferFrames, frames);
        for (std::int64_t k = 0; k < count; ++k) {
            const float* frame = buffer.data + k * channels;
            mixBuffer[static_cast<std::size_t>(2 * k)] += frame[left] * scale;
            mixBuffer[static_cast<std::size_t>(2 * k + 1)] += frame[right] * scale;
        }
    }
    // What the chosen applications deliver before the mixdown gain: on exact-pair taps it is the
    // pair's level, otherwise the stereo mix's, so the watchdog can compare the two paths here too.
    const float raw = largestMagnitude(mixBuffer.data(), mixBuffer.size());
    noteSound(raw);
    if (raw > kSignalThreshold) {
        if (exactPair) {
            raisePeak(pairPeak, raw);
        } else {
            raisePeak(mixPeak, raw);
            mixHeard.store(true, std::memory_order_relaxed);
        }
    }
    const float target = mixdownGain.load(std::memory_order_relaxed);
    if (mixdownGainApplies(target)) {
        applyMixdownGain(mixBuffer.data(), frames, 2, target);
    }
    // Measured after the gain, unlike the raw peak above, so chosenPeak shows the level that
    // actually reaches the sink.
    raisePeak(chosenPeak, largestMagnitude(mixBuffer.data(), mixBuffer.size()));
    pushPacket(timestamp, mixBuffer.data(), static_cast<std::uint64_t>(frames) * 2 * sizeof(float));
}

// Shortcut for one stereo tap at full level with no mixdown gain: the input buffer goes to the
// sink uncopied. True means the cycle is dealt with, even if nothing was pushed; false sends the
// caller on to the general mix. An unsettled gain ramp refuses the shortcut, so the ramp is not
// skipped.
bool SystemAudioSourceCoreTaps::passSoleChosenApp(std::int64_t timestamp, const hal::BufferList& input)
{
    if (input.buffers.size() != 1 || deviceTapActive.load(std::memory_order_relaxed)) {
        return false;
    }
    const hal::AudioBuffer& buffer = input.buffers.front();
    const float gain = tapGains.size() == 1 ? tapGains.front() : 1.0f;
    if (buffer.data == nullptr || buffer.channels != 2 || gain < 1.0f
        || mixdownGainApplies(mixdownGain.load(std::memory_order_relaxed))) {
        return false;
    }
    const std::size_t samples = buffer.byteSize / sizeof(float);
    if (samples < 2) {
        return true; // nothing to mix either
    }
    const float peak = largestMagnitude(buffer.data, samples);
    noteSound(peak);
    if (peak > kSignalThreshold) {
        raisePeak(mixPeak, peak);
        mixHeard.store(true, std::memory_order_relaxed);
    }
    raisePeak(chosenPeak, peak);
    // Rounds down to whole stereo frames: 5 samples become 4, or 16 bytes.
    pushPacket(timestamp, buffer.data, (samples / 2) * 2 * sizeof(float));
    return true;
}

void SystemAudioSourceCoreTaps::extractDevicePair(std::int64_t timestamp, const hal::BufferList& input)
{
    const std::int32_t channels = tapChannels.load(std::memory_order_relaxed);
    if (channels <= 0) {
        return;
    }
    const std::int32_t left = pairLeft.load(std::memory_order_relaxed);
    const std::int32_t right = pairRight.load(std::memory_order_relaxed);
    for (const hal::AudioBuffer& buffer : input.buffers) {
        if (buffer.data == nullptr) {
            continue;
        }
        // Uses the tap's width and not the buffer's own channel count. With 6 channels, 6144 bytes
        // make 6144 / 24 = 256 frames, and the packet then holds 512 samples.
        const std::int64_t frames = buffer.byteSize / (static_cast<std::uint32_t>(channels) * sizeof(float));
        pairBuffer.resize(static_cast<std::size_t>(frames) * 2);
        float peak = 0.0f;
        for (std::int64_t k = 0; k < frames; ++k) {
            const float* frame = buffer.data + k * channels;
            pairBuffer[static_cast<std::size_t>(2 * k)] = frame[left];
            pairBuffer[static_cast<std::size_t>(2 * k + 1)] = frame[right];
            peak = std::max({peak, std::fabs(frame[left]), std::fabs(frame[right])});
        }
        noteSound(peak);
        if (peak > kSignalThreshold) {
            raisePeak(pairPeak, peak);
        }
        // With two channels there is no other pair to look for. Once the report has been queued,
        // the flag spares each later cycle the extra pass over all channels.
        if (channels > 2 && !pairScanDone.load(std::memory_order_relaxed)) {
            scanPairs(buffer.data, frames, channels);
        }
        if (frames > 0) {
            pushPacket(timestamp, pairBuffer.data(), static_cast<std::uint64_t>(frames) * 2 * sizeof(float));
        }
    }
}

void SystemAudioSourceCoreTaps::scanPairs(const float* data, std::int64_t frames, std::int32_t channels)
{
    // Integer division leaves out an odd last channel: 7 channels give pairs 0/1, 2/3 and 4/5. The
    // pair being read is tracked separately in readPairPeak, whatever its position.
    const std::int32_t pairs = std::min(channels / 2, kMaxPairs);
    const std::int32_t left = pairLeft.load(std::memory_order_relaxed);
    const std::int32_t right = pairRight.load(std::memory_order_relaxed);
    for (std::int64_t k = 0; k < frames; ++k) {
        const float* frame = data + k * channels;
        for (std::int32_t j = 0; j < pairs; ++j) {
            float& peak = pairPeaks[static_cast<std::size_t>(j)];
            peak = std::max({peak, std::fabs(frame[2 * j]), std::fabs(frame[2 * j + 1])});
        }
        readPairPeak = std::max({readPairPeak, std::fabs(frame[left]), std::fabs(frame[right])});
    }
    const float loudest = *std::max_element(pairPeaks.begin(), pairPeaks.begin() + pairs);
    // The peaks accumulate over cycles, so once any pair has been heard, later silent cycles count
    // as well. At 48000 Hz and 512 frames a cycle, the total reaches 48128 after 94 counted cycles
    // and the report goes out. The exchange allows it only once per scan.
    if (loudest > kPairSignalFloor) {
        signalFrames += static_cast<std::uint64_t>(frames);
    }
    const std::uint32_t rate = formatRate.load(std::memory_order_acquire);
    const double second = rate > 0 ? static_cast<double>(rate) : kFallbackRate;
    if (static_cast<double>(signalFrames) >= second && !pairScanDone.exchange(true)) {
        queuePairReport(pairs);
    }
}

void SystemAudioSourceCoreTaps::queuePairReport(std::int32_t pairs)
{
    PairReport report;
    report.pairs = pairs;
    report.peaks = pairPeaks;
    report.readPeak = readPairPeak;
    report.left = pairLeft.load(std::memory_order_relaxed);
    report.right = pairRight.load(std::memory_order_relaxed);
    if (tapChannels.load(std::memory_order_relaxed) > 3) {
        // On equal peaks max_element returns the first, so the lowest pair wins.
        const auto loudest = std::max_element(pairPeaks.begin(), pairPeaks.begin() + pairs);
        report.loudestChannel = 2 * static_cast<std::int32_t>(loudest - pairPeaks.begin());
    }
    {
        // Taken while callbackMutex is already held. Code that holds deviceMutex must therefore
        // not wait for callbackMutex, or the two threads could deadlock.
        std::lock_guard lock(deviceMutex);
        report.label = deviceLabel;
        report.name = deviceName;
    }
    if (diagQueue) {
        diagQueue->async([report = std::move(report)] { sendPairReport(report); });
    }
}

void SystemAudioSourceCoreTaps::pushStereoMix(std::int64_t timestamp, const hal::BufferList& input)
{
    const float target = mixdownGain.load(std::memory_order_relaxed);
    const bool withGain = mixdownGainApplies(target);
    for (const hal::AudioBuffer& buffer : input.buffers) {
        if (buffer.data == nullptr) {
            continue;
        }
        const std::size_t samples = buffer.byteSize / sizeof(float);
        const float peak = largestMagnitude(buffer.data, samples);
        noteSound(peak);
        // Recorded before the gain, so the peak describes what the tap delivers and does not shift
        // when the gain changes.
        raisePeak(mixPeak, peak);
        if (peak > kSignalThreshold && !mixHeard.load(std::memory_order_relaxed)) {
            mixHeard.store(true, std::memory_order_relaxed);
        }
        if (!withGain) {
            pushPacket(timestamp, buffer.data, buffer.byteSize);
            continue;
        }
        // The gain works in place, so the samples are first copied to scratch and the input buffer
        // stays unmodified. Without gain the buffer is passed on directly.
        scratch.assign(buffer.data, buffer.data + samples);
        const int channels = buffer.channels > 0 ? static_cast<int>(buffer.channels) : 2;
        applyMixdownGain(scratch.data(), static_cast<std::int64_t>(samples) / channels, channels, target);
        pushPacket(timestamp, scratch.data(), buffer.byteSize);
    }
}

// False only when the ramp is settled at exactly 1. On a change from 2.0 back to 1.0 it stays true
// until the ramp has run out, which avoids a jump in level.
bool SystemAudioSourceCoreTaps::mixdownGainApplies(float target) const
{
    return gainRamp.remaining > 0 || gainRamp.target != target || gainRamp.current != 1.0f;
}

void SystemAudioSourceCoreTaps::applyMixdownGain(float* samples, std::int64_t frames, int channels, float target)
{
    const std::uint32_t rate = formatRate.load(std::memory_order_acquire);
    // A ramp lasts 10 ms: 480 frames at 48000 Hz. The minimum of 1 covers a rate that is still 0.
    const std::int64_t rampFrames = std::max<std::int64_t>(static_cast<std::int64_t>(rate * 0.01), 1);
    applyGainRamp(gainRamp, samples, frames, channels, rampFrames, target);
}

// A deaf tap hands out exact zeros (no stream behind it); any other sample is sound, however quiet.
void SystemAudioSourceCoreTaps::noteSound(float peak) noexcept
{
    if (peak > 0.0f) {
        lastSoundMs.store(lastCallbackMs.load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
}

// The caller must hold callbackMutex, which covers the sink and the reused record. Without a sink
// the data is dropped.
void SystemAudioSourceCoreTaps::pushPacket(std::int64_t timestamp, const void* data, std::uint64_t bytes)
{
    if (!sink) {
        return;
    }
    // The record is reused while the sink keeps no reference to it (the usual case).
    if (!packet || packet.use_count() != 1) {
        packet = std::make_shared<MediaPacketSample>();
    }
    packet->timestamp = timestamp;
    packet->data = static_cast<const std::uint8_t*>(data);
    packet->size = bytes;
    sink->push(0, packet);
    // The record only borrows the caller's buffer, which is valid for the length of this push.
    // Clearing the pointer keeps a retained record from pointing at reused memory, so a sink that
    // needs the samples later must copy them inside push.
    packet->data = nullptr;
}

} // namespace quavermint
