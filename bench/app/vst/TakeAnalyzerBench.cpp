// The take analyser on a three-minute stereo take at 48 kHz, fed as the take recorder feeds it:
// the mean of both channels, in the blocks its recorder thread drains every 20 ms. The goal is at
// least 100 times real time on one core.

#include "app/vst/analysis/GeneratedTakes.h"
#include "app/vst/analysis/TakeAnalyzer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace quavermint {
namespace {

constexpr double kRate = 48000.0;
constexpr double kSeconds = 180.0;
constexpr std::size_t kBlock = 960; // 20 ms

struct StereoTake {
    std::vector<float> left;
    std::vector<float> right;
};

// Chords on the left, a click track on the right: both halves of the analyser have work to do.
const StereoTake& take()
{
    static const StereoTake t{
        test::progression({{48, 60, 64, 67}, {53, 65, 69, 72}, {55, 67, 71, 74}, {48, 60, 64, 67}}, kRate, kSeconds),
        test::clickTrack(120.0, kRate, kSeconds)};
    return t;
}

// Made before any measurement starts.
const StereoTake& kTake = take();

void BM_AnalyseThreeMinuteStereoTake(benchmark::State& state)
{
    const StereoTake& t = kTake;
    std::vector<float> mono(kBlock);
    for (auto _ : state) {
        TakeAnalyzer analyzer(TakeAnalyzerConfig{}, kRate);
        for (std::size_t at = 0; at < t.left.size(); at += kBlock) {
            const std::size_t n = std::min(kBlock, t.left.size() - at);
            for (std::size_t i = 0; i < n; ++i) {
                mono[i] = (t.left[at + i] + t.right[at + i]) * 0.5f;
            }
            analyzer.push(mono.data(), n);
        }
        TakeAnalysis result = analyzer.finish();
        benchmark::DoNotOptimize(result);
    }
    state.counters["realtime_factor"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AnalyseThreeMinuteStereoTake)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace
} // namespace quavermint
