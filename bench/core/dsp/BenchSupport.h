#pragma once

#include "core/pipeline/IMediaSink.h"
#include "support/TimedFloatPackets.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace quavermint::bench {

// A sink that only touches what it receives, so the work is not optimised away.
class DiscardSink final : public IMediaSink {
public:
    void start() override {}
    void stop() override {}
    void push(int, const std::shared_ptr<MediaPacketSample>& packet) override
    {
        benchmark::DoNotOptimize(packet->data);
        bytes += packet->size;
    }
    std::uint64_t bytes = 0;
};

using test::kStart;
using test::packetOf;

// Interleaved sine frames.
inline std::vector<float> sine(std::size_t frames, std::uint32_t channels, double frequency, double rate)
{
    std::vector<float> out(frames * channels);
    for (std::size_t f = 0; f < frames; ++f) {
        const auto v = static_cast<float>(0.5 * std::sin(2.0 * M_PI * frequency * static_cast<double>(f) / rate));
        for (std::uint32_t ch = 0; ch < channels; ++ch) {
            out[f * channels + ch] = v;
        }
    }
    return out;
}

// Reports seconds of audio per second of CPU time.
inline void reportRealTimeFactor(benchmark::State& state, double audioSecondsPerIteration)
{
    state.counters["realtime_factor"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * audioSecondsPerIteration, benchmark::Counter::kIsRate);
}

} // namespace quavermint::bench
