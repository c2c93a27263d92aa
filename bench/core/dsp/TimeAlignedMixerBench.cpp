#include "BenchSupport.h"
#include "core/dsp/TimeAlignedMixerTransform.h"

namespace quavermint::bench {
namespace {

// One second of two 48 kHz stereo float inputs (master and microphone) per iteration, in 10 ms packets,
// with 5 ms crossfades.
void timeAlignedMixerTwoInputs(benchmark::State& state)
{
    auto sink = std::make_shared<DiscardSink>();
    TimeAlignedMixerTransform mixer(sink, {0, 1}, AudioDescription::float32(48000, 2));
    mixer.setMasterInput(0);
    mixer.setCrossfadeMs(5.0);
    mixer.setInputGain(1, 0.8f);
    mixer.start();
    const std::vector<float> system = sine(480, 2, 440.0, 48000.0);
    const std::vector<float> mic = sine(480, 2, 660.0, 48000.0);
    std::int64_t time = kStart;
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            mixer.push(0, packetOf(system, time));
            mixer.push(1, packetOf(mic, time));
            time += 100'000;
        }
    }
    reportRealTimeFactor(state, 1.0);
}
BENCHMARK(timeAlignedMixerTwoInputs)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quavermint::bench
