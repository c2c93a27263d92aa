// The capture plug-in's audio callback in Live-to-track mode: processBlock streaming a live ring
// written at 48 kHz into a 48 kHz host, blocks of 64, 512 and 2048 frames. Only processBlock is
// timed; the service's writes into the ring happen between blocks. The counter "realtime_pct" is
// the callback's share of the block's real-time duration (it must stay under 1 %).
#include "app/vst/QuavermintCapturePlugin.h"
#include "app/vst/InMemoryRing.h"
#include "support/TempDir.h"

#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

constexpr double kRate = 48000.0;

void processBlockStreamingLiveRing(benchmark::State& run) {
    const int block = static_cast<int>(run.range(0));
    juce::ScopedJuceInitialiser_GUI juce;
    quavermint::test::TempDir support("qm-bench-live");
    QuavermintCapturePlugin::Environment environment;
    environment.appSupportFolder = support.path();
    environment.setUpProcess = false;
    environment.pause = [](std::chrono::milliseconds) {};
    QuavermintCapturePlugin plugin(PluginBuild::instrument, environment);
    plugin.setRateAndBufferSizeDetails(kRate, block);
    plugin.prepareToPlay(kRate, block);
    PluginCaptureState& state = plugin.captureState();
    state.captureMode.store(CaptureMode::liveToTrack);
    state.outputEnabled.store(true);

    quavermint::test::InMemoryRing ring(48000, 2);
    ring.handTo(state);
    quavermint::test::SineWriter sine(1000.0, kRate, 2);
    ring.write(sine.next(4800));
    const std::vector<float> chunk = sine.next(static_cast<std::size_t>(block));

    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    std::int64_t blocks = 0;
    double timed = 0.0;
    for (auto _ : run) {
        const auto start = std::chrono::steady_clock::now();
        plugin.processBlock(buffer, midi);
        const auto end = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(end - start).count();
        run.SetIterationTime(seconds);
        timed += seconds;
        ring.write(chunk); // the service keeps pace
        if (++blocks % 64 == 0) {
            ring.beat();
        }
    }
    const double blockSeconds = block / kRate;
    run.counters["realtime_pct"] = blocks > 0 ? 100.0 * timed / static_cast<double>(blocks) / blockSeconds : 0.0;
    if (state.underrunCount.load() != 0 || state.outputPeak.load() < 0.1f) {
        run.SkipWithError("the ring was not streamed");
    }
    plugin.releaseResources();
}

BENCHMARK(processBlockStreamingLiveRing)->Arg(64)->Arg(512)->Arg(2048)->UseManualTime();

} // namespace
