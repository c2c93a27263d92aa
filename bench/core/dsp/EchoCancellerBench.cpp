/*
 * Times the echo canceller on noise and a delayed, halved copy of it. Both signals are built
 * before the timed loop, which cuts them into packets and pushes the reference first, then the
 * microphone packet with the same timestamp.
 */
#include "BenchSupport.h"
#include "core/dsp/EchoCancellerTransform.h"

#include <random>

namespace quavermint::bench {
namespace {

// One second of a 48 kHz stereo far end and the microphone hearing it 40 ms late, per iteration, in
// 10 ms packets with cancellation on.
void echoCancellerStereo48k(benchmark::State& state)
{
    auto nearSink = std::make_shared<DiscardSink>();
    auto farSink = std::make_shared<DiscardSink>();
    EchoCancellerTransform canceller(nearSink, AudioDescription::float32(48000, 2));
    auto reference = canceller.createReference(farSink);
    canceller.setEnabled(true);
    canceller.start();

    std::mt19937 random(3);
    std::uniform_real_distribution<float> uniform(-0.3f, 0.3f);
    std::vector<float> far(2 * 48000);
    for (float& s : far) {
        s = uniform(random);
    }
    std::vector<float> mic(far.size(), 0.0f);
    // The offset counts interleaved samples: 40 ms at 48 kHz is 1920 frames, times 2 channels is
    // 3840. So mic[3840] is half of far[0], and everything before it stays silent.
    for (std::size_t i = 2 * 1920; i < mic.size(); ++i) {
        mic[i] = 0.5f * far[i - 2 * 1920];
    }
    constexpr std::size_t packetSamples = 2 * 480;
    std::int64_t time = kStart;
    for (auto _ : state) {
        for (std::size_t at = 0; at < far.size(); at += packetSamples) {
            const auto begin = static_cast<std::ptrdiff_t>(at);
            const auto end = static_cast<std::ptrdiff_t>(at + packetSamples);
            reference->push(0, packetOf(std::vector<float>(far.begin() + begin, far.begin() + end), time));
            canceller.push(1, packetOf(std::vector<float>(mic.begin() + begin, mic.begin() + end), time));
            // Timestamps are in 100 ns units, so 10 ms is 100'000. They run on across iterations
            // and never jump back.
            time += 100'000;
        }
    }
    reportRealTimeFactor(state, 1.0);
}
BENCHMARK(echoCancellerStereo48k)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quavermint::bench
