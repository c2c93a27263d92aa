/*
 * Generates a faded sine and plays it through the default output device. playInaudibleProbeTone
 * reads the device's rate, renders the whole tone into one buffer block by block, hands that
 * buffer to an output queue and waits while it plays. The renderer carries phase and elapsed time
 * from block to block, so its blocks must be rendered in playing order.
 */
#include "app/tray/permission/ProbeTone.h"

#include "core/log/Log.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

namespace quavermint {

namespace {

constexpr std::size_t kChannels = 2;
constexpr std::size_t kBlockFrames = 512;

} // namespace

ProbeToneRenderer::ProbeToneRenderer(double sampleRate, double durationSeconds)
    : rate(sampleRate), duration(durationSeconds), phaseStep(2.0 * std::numbers::pi * kFrequencyHz / sampleRate)
{
}

void ProbeToneRenderer::render(std::span<float> interleaved, std::size_t channels)
{
    if (channels == 0) {
        return;
    }
    // The division rounds down, so samples beyond the last whole frame are left untouched.
    const std::size_t frames = interleaved.size() / channels;
    for (std::size_t i = 0; i < frames; ++i) {
        const float sample = nextSample(static_cast<double>(i) / rate + elapsed);
        std::fill_n(interleaved.begin() + static_cast<std::ptrdiff_t>(i * channels), channels, sample);
    }
    // Moved on only after the loop, because each frame's time is counted from the start of its
    // block.
    elapsed += static_cast<double>(frames) / rate;
}

float ProbeToneRenderer::nextSample(double t)
{
    double envelope = 1.0;
    // At t = 0.0025 the envelope is 0.5, and it is 0.5 again 0.0025 s before the end. Past the end
    // the quotient is negative and the clamp makes it silence.
    if (t < kFadeSeconds) {
        envelope = t / kFadeSeconds;
    } else if (t > duration - kFadeSeconds) {
        envelope = (duration - t) / kFadeSeconds;
    }
    envelope = std::clamp(envelope, 0.0, 1.0);
    const auto sample = static_cast<float>(std::sin(phase) * envelope * kAmplitude);
    phase += phaseStep;
    // Taking off one full turn leaves the sine unchanged and keeps phase small, so precision does
    // not fade over a long tone.
    if (phase > 2.0 * std::numbers::pi) {
        phase -= 2.0 * std::numbers::pi;
    }
    return sample;
}

bool playInaudibleProbeTone(hal::ISoundServer& server, double durationSeconds)
{
    std::uint32_t output = hal::kNoObject;
    double rate = 0.0;
    // The order matters: the rate is asked of the device found by the first call. Writing the last
    // test as !(rate > 0.0) also rejects a NaN.
    if (server.getUInt32(hal::kSystemObject, hal::globalAddress(hal::Selector::defaultOutputDevice), output)
            != hal::Status::ok
        || output == hal::kNoObject
        || server.getFloat64(output, hal::globalAddress(hal::Selector::nominalSampleRate), rate) != hal::Status::ok
        || !(rate > 0.0)) {
        QM_LOG_WARN("PermissionProbe: no usable output format \u2014 cannot probe");
        return false;
    }

    ProbeToneRenderer tone(rate, durationSeconds);
    const auto frames = static_cast<std::size_t>(std::max(0.0, std::ceil(durationSeconds * rate)));
    std::vector<float> samples(frames * kChannels);
    for (std::size_t start = 0; start < frames; start += kBlockFrames) {
        // The last block may be shorter: 0.5 s at 48000 Hz is 24000 frames, 46 blocks of 512 and
        // one of 448.
        const std::size_t count = std::min(kBlockFrames, frames - start);
        tone.render(std::span<float>(samples).subspan(start * kChannels, count * kChannels), kChannels);
    }

    std::unique_ptr<hal::IOutputQueue> queue;
    hal::Status status = server.createOutputQueue(hal::StreamFormat::float32(rate, kChannels), queue);
    if (status == hal::Status::ok && queue != nullptr) {
        status = queue->enqueue(std::move(samples));
    }
    if (status == hal::Status::ok && queue != nullptr) {
        status = queue->start();
    }
    if (status != hal::Status::ok || queue == nullptr) {
        QM_LOG_WARN("PermissionProbe: audio engine would not start ({})", hal::statusName(status));
        return false;
    }

    // The queue belongs to this scope, so the thread waits out the tone before stopping it;
    // returning at once would cut the tone short.
    std::this_thread::sleep_for(std::chrono::duration<double>(durationSeconds));
    queue->stop();
    QM_LOG_INFO("PermissionProbe: played {} Hz at {} for {:.2f}s (device rate {:.0f})", ProbeToneRenderer::kFrequencyHz,
                ProbeToneRenderer::kAmplitude, durationSeconds, rate);
    return true;
}

} // namespace quavermint
