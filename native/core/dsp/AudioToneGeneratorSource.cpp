/*
 * Writes a sine tone packet by packet on its own thread, without pacing: another packet is made as
 * soon as next returns from push. start, stop and generateTone meet in the running flag, which
 * start sets before it creates the thread and the loop tests before each packet. The tone ending
 * or failing does not clear the flag, so a new run needs stop() first.
 */
#include "core/dsp/AudioToneGeneratorSource.h"

#include "core/log/Log.h"
#include "core/telemetry/Sentry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <utility>
#include <vector>

namespace quavermint {

namespace {

constexpr float kTwoPi = 6.2831855f;

// Shared by every generator of the process. Each generator reads it at the start of a packet and
// writes it back at the end; relaxed order is enough because it carries no other data.
std::atomic<float> g_phase{0.0f};

} // namespace

AudioToneGeneratorSource::AudioToneGeneratorSource(std::shared_ptr<IMediaSink> next, int channels, float frequency,
                                                   float amplitude, float sampleRate, float seconds)
    : next(std::move(next)), frequency(frequency), amplitude(amplitude), sampleRate(sampleRate), channels(channels),
      length(seconds)
{
}

AudioToneGeneratorSource::~AudioToneGeneratorSource()
{
    stop();
}

AudioDescription AudioToneGeneratorSource::format() const
{
    return AudioDescription::float32(static_cast<std::uint32_t>(sampleRate), static_cast<std::uint32_t>(channels));
}

float AudioToneGeneratorSource::sharedPhase()
{
    return g_phase.load(std::memory_order_relaxed);
}

void AudioToneGeneratorSource::start()
{
    // The exchange lets only one of two simultaneous calls go on to create a thread.
    if (running.exchange(true)) {
        return;
    }
    if (generator.joinable()) { // left by a stop() that ran on the generator thread itself
        generator.join();
    }
    generator = std::thread([this] { generateTone(length); });
}

void AudioToneGeneratorSource::stop()
{
    running.store(false);
    // A thread cannot join itself; the next start() or a stop() from another thread joins it then.
    if (generator.joinable() && generator.get_id() != std::this_thread::get_id()) {
        generator.join();
    }
}

void AudioToneGeneratorSource::generateTone(float seconds)
{
    try {
        const auto total = static_cast<std::int64_t>(seconds * sampleRate);
        // 2.5 seconds at 48000 Hz make 120000 frames, pushed as packets of 48000, 48000 and 24000.
        const std::int64_t chunk = std::min(static_cast<std::int64_t>(sampleRate), total);
        // A negative length gives an empty buffer and no tone, only the end packet.
        std::vector<float> samples(static_cast<std::size_t>(std::max<std::int64_t>(chunk, 0) * channels));
        const float step = frequency * kTwoPi / sampleRate;
        std::int64_t produced = 0;
        while (running.load() && produced < total) {
            const std::int64_t n = std::min(chunk, total - produced);
            float phase = g_phase.load(std::memory_order_relaxed);
            for (std::int64_t f = 0; f < n; ++f) {
                const float sample = std::sin(phase) * amplitude;
                std::fill_n(samples.begin() + f * channels, channels, sample);
                phase += step;
                // One subtraction is enough only while step is at most 2 pi, so frequency must not
                // exceed sampleRate.
                if (phase > kTwoPi) {
                    phase -= kTwoPi;
                }
            }
            g_phase.store(phase, std::memory_order_relaxed);
            auto packet = std::make_shared<MediaPacketSample>();
            packet->timestamp = 0;
            // The packet points into samples, which the next round overwrites, so next must use or
            // copy the data during push.
            packet->data = reinterpret_cast<const std::uint8_t*>(samples.data());
            packet->size = static_cast<std::uint64_t>(n) * channels * sizeof(float);
            if (next) {
                next->push(0, packet);
            }
            produced += n;
        }
        if (next) {
            next->push(0, std::make_shared<MediaPacketSample>()); // end of stream
        }
    } catch (const std::exception& e) {
        QM_LOG_ERROR("Exception in generateTone: {}", e.what());
        sentry::captureException("std::exception", e.what());
        reportError({MediaFilterError::kSourceFailed});
    }
}

} // namespace quavermint
