/*
 * Times the conversion of a stereo sine from 44.1 to 48 kHz, replaying one prepared second in each
 * iteration while the timestamps keep counting up.
 */
#include "BenchSupport.h"
#include "core/dsp/ResamplerTransform.h"

namespace quavermint::bench {
namespace {

// One second of 44.1 kHz stereo float per iteration, pushed in 441-frame (10 ms) packets.
void resampler44To48Stereo(benchmark::State& state)
{
    auto sink = std::make_shared<DiscardSink>();
    ResamplerTransform resampler(sink);
    resampler.configure(MediaFormat{MediaFormat::kRawPcm, AudioDescription::float32(44100, 2)},
                        MediaFormat{MediaFormat::kRawPcm, AudioDescription::float32(48000, 2)});
    resampler.start();
    // 1000 Hz completes whole cycles in one second, so the end of the buffer meets its start
    // without a jump when the next iteration replays it.
    const std::vector<float> second = sine(44100, 2, 1000.0, 44100.0);
    constexpr std::size_t packetSamples = 441 * 2;
    std::int64_t time = kStart;
    for (auto _ : state) {
        // 88200 samples make exactly 100 packets of 882, so the last slice ends at the end of the
        // buffer.
        for (std::size_t at = 0; at < second.size(); at += packetSamples) {
            std::vector<float> packet(second.begin() + static_cast<std::ptrdiff_t>(at),
                                      second.begin() + static_cast<std::ptrdiff_t>(at + packetSamples));
            resampler.push(0, packetOf(packet, time));
            time += 100'000;
        }
    }
    reportRealTimeFactor(state, 1.0);
}
BENCHMARK(resampler44To48Stereo)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quavermint::bench
