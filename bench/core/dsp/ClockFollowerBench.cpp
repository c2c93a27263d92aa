#include "BenchSupport.h"
#include "core/dsp/ClockFollowerTransform.h"

namespace quavermint::bench {
namespace {

// One second of 48 kHz stereo float per iteration in 10 ms packets, on a clock 0.05 % fast.
void clockFollowerStereo48k(benchmark::State& state)
{
    auto sink = std::make_shared<DiscardSink>();
    ClockFollowerTransform follower(sink, AudioDescription::float32(48000, 2));
    follower.start();
    const std::vector<float> packet = sine(480, 2, 440.0, 48000.0);
    std::int64_t k = 0;
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i, ++k) {
            follower.push(1, packetOf(packet, kStart + static_cast<std::int64_t>(static_cast<double>(k) * 100'050.0)));
        }
    }
    reportRealTimeFactor(state, 1.0);
}
BENCHMARK(clockFollowerStereo48k)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quavermint::bench
