#pragma once

#include "app/vst/analysis/KeyEstimator.h"
#include "app/vst/analysis/TakeAnalysis.h"
#include "app/vst/analysis/TakeAnalyzerConfig.h"
#include "app/vst/analysis/TempoEstimator.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quavermint {

// Estimates the tempo and the key of one take while it is recorded. The mono mix arrives in
// blocks of any size; it is decimated to about 22-24 kHz and reduced at once to small running
// statistics, so finishing is cheap and memory stays bounded however long the take is. The
// result does not depend on how the audio was cut into blocks.
//
// One per take, never reused. Not thread-safe: the take recorder serialises every call under its
// analysis mutex.
class TakeAnalyzer final {
public:
    // A rate below 8000 Hz makes an analyser that ignores its input and finishes with an all-zero
    // result. Throws std::invalid_argument when config.frameSize is not a power of two.
    TakeAnalyzer(const TakeAnalyzerConfig& config, double sampleRate);

    // Mono samples at the take's rate. Nothing for a null pointer or no samples.
    void push(const float* samples, std::size_t count);
    // Once, at the end of the take.
    TakeAnalysis finish();

    static constexpr double kLowestRate = 8000.0;
    static constexpr std::size_t kFirTaps = 63;
    static constexpr std::size_t kFirCentre = kFirTaps / 2;

    // Observers for tests.
    bool isValid() const { return valid; }
    std::int64_t decimationFactor() const { return factor; }
    double analysisRate() const { return rate; }
    const TempoEstimator& tempoEstimator() const { return tempo; }

private:
    void decimate(std::int64_t limit);
    void process();

    bool valid;
    bool hasData = false;
    std::int64_t factor;
    double rate;
    std::array<float, kFirTaps> taps{};
    std::vector<float> history;      // input from index historyStart on; zeros before the start
    std::int64_t historyStart;
    std::int64_t inputTotal = 0;
    std::int64_t nextOutput = 0;     // input index of the next decimated sample
    std::vector<float> decimated;    // decimated samples not yet analysed
    KeyEstimator key;
    TempoEstimator tempo;
};

} // namespace quavermint
