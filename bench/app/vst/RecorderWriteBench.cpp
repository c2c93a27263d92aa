// The take recorder's write path: what RecorderEngine::write costs the capture record thread per
// block (1024 stereo frames at 48 kHz, the WAV writer draining to disk on the recorder thread),
// and how fast a whole take reaches the disk when the writer is kept busy.

#include "app/vst/recorder/RecorderEngine.h"
#include "support/TempDir.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace quavermint {
namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 1024;

struct Bench {
    juce::ScopedJuceInitialiser_GUI juce;
    test::TempDir appSupport{"qm-bench-appsupport"};
    std::unique_ptr<RecorderEngine> engine;
    juce::AudioBuffer<float> block{2, kBlock};

    Bench()
    {
        RecorderEngine::Environment e = RecorderEngine::Environment::standard();
        e.appSupport = appSupport.path();
        e.hostDescription = [] { return std::string("bench"); };
        engine = std::make_unique<RecorderEngine>(e);
        for (int ch = 0; ch < 2; ++ch) {
            for (int i = 0; i < kBlock; ++i) {
                block.setSample(ch, i, static_cast<float>(0.5 * std::sin(0.05 * i + ch)));
            }
        }
    }

    // Waits until the writer's buffer has reached the file (less than one output buffer behind).
    void waitForDisk() const
    {
        const auto expected = engine->framesWrittenInTake() * 2 * 3;
        for (;;) {
            std::error_code error;
            const auto size = static_cast<std::int64_t>(fs::file_size(engine->currentTakeFile(), error));
            if (error || size + 65536 >= expected) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

void BM_WriteOneBlock(benchmark::State& state)
{
    Bench b;
    b.engine->startRecording(2, kRate);
    std::int64_t blocks = 0;
    for (auto _ : state) {
        b.engine->write(b.block);
        if (++blocks % 90 == 0) { // about two seconds: let the disk catch up outside the timing
            state.PauseTiming();
            b.waitForDisk();
            state.ResumeTiming();
        }
    }
    state.counters["dropped_frames"] = static_cast<double>(b.engine->framesDroppedInTake());
    state.counters["realtime_factor"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kBlock / kRate, benchmark::Counter::kIsRate);
    b.engine->stopRecording();
}
BENCHMARK(BM_WriteOneBlock)->Unit(benchmark::kMicrosecond);

// A minute of stereo audio from start to a closed, listed take, as fast as the writer takes it
// (a full buffer makes the caller offer the block again).
void BM_MinuteTakeToDisk(benchmark::State& state)
{
    Bench b;
    constexpr int kBlocks = static_cast<int>(60 * kRate / kBlock);
    for (auto _ : state) {
        b.engine->startRecording(2, kRate);
        for (int i = 0; i < kBlocks; ++i) {
            for (;;) {
                const auto before = b.engine->framesWrittenInTake();
                b.engine->write(b.block);
                if (b.engine->framesWrittenInTake() > before) {
                    break;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        b.engine->stopRecording();
    }
    state.counters["realtime_factor"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kBlocks * kBlock / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MinuteTakeToDisk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
} // namespace quavermint
