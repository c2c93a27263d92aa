/*
 * Low-pass filters and decimates a take's samples as they arrive and hands them to the key and
 * tempo estimators. push appends the input to a history, decimate turns as much of it as the
 * filter can already cover into output, and process passes that output on and empties the buffer.
 * finish pads the end of the input, flushes the last outputs the same way and then lets both
 * estimators write their own fields of one result.
 */
#include "app/vst/analysis/TakeAnalyzer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quavermint {
namespace {

constexpr double kFallbackRate = 44100.0; // sizes an analyser that will never analyse

std::int64_t decimationFactorFor(double sampleRate)
{
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(std::floor(sampleRate / 22050.0 + 0.01)));
}

// Uses the same fallback as the constructor's factor, so that rate and factor agree for an
// unusable rate too.
double rateFor(double sampleRate)
{
    const double usable = sampleRate >= TakeAnalyzer::kLowestRate ? sampleRate : kFallbackRate;
    return usable / static_cast<double>(decimationFactorFor(usable));
}

} // namespace

TakeAnalyzer::TakeAnalyzer(const TakeAnalyzerConfig& config, double sampleRate)
    : valid(sampleRate >= kLowestRate)
    , factor(decimationFactorFor(valid ? sampleRate : kFallbackRate))
    , rate(rateFor(sampleRate))
    , history(kFirCentre, 0.0f)
    , historyStart(-static_cast<std::int64_t>(kFirCentre))
    , key(config, rate)
    , tempo(config, rate)
{
    // Windowed-sinc low-pass (Blackman) at 0.45 of the decimated Nyquist band, unit gain at 0 Hz.
    const double cutoff = 0.45 / static_cast<double>(factor);
    std::array<double, kFirTaps> h{};
    double sum = 0.0;
    for (std::size_t n = 0; n < kFirTaps; ++n) {
        const double t = static_cast<double>(n) - static_cast<double>(kFirCentre);
        // The centre tap takes the limit of the sinc, as the formula would divide 0 by 0 there.
        h[n] = t == 0.0 ? 2.0 * cutoff : std::sin(2.0 * std::numbers::pi * cutoff * t) / (std::numbers::pi * t);
        const double x = 2.0 * std::numbers::pi * static_cast<double>(n) / static_cast<double>(kFirTaps - 1);
        h[n] *= 0.42 - 0.5 * std::cos(x) + 0.08 * std::cos(2.0 * x);
        sum += h[n];
    }
    for (std::size_t n = 0; n < kFirTaps; ++n) {
        taps[n] = static_cast<float>(h[n] / sum);
    }
}

void TakeAnalyzer::push(const float* samples, std::size_t count)
{
    // hasData stays false after such a call, so a take with nothing but empty pushes finishes with
    // the default result.
    if (count == 0 || samples == nullptr || !valid) {
        return;
    }
    hasData = true;
    if (factor == 1) {
        decimated.insert(decimated.end(), samples, samples + count);
    } else {
        history.insert(history.end(), samples, samples + count);
        inputTotal += static_cast<std::int64_t>(count);
        // An output at input index i needs the input up to i + 31, so the last 31 samples must
        // wait for their successors. The first output therefore appears once 32 samples are in.
        decimate(inputTotal - static_cast<std::int64_t>(kFirCentre));
    }
    process();
}

// Filters and keeps every factor-th sample up to (not including) input index `limit`.
void TakeAnalyzer::decimate(std::int64_t limit)
{
    while (nextOutput < limit) {
        const float* x = history.data() + (nextOutput - static_cast<std::int64_t>(kFirCentre) - historyStart);
        double y = 0.0;
        for (std::size_t j = 0; j < kFirTaps; ++j) {
            y += static_cast<double>(taps[j] * x[j]);
        }
        decimated.push_back(static_cast<float>(y));
        nextOutput += factor;
    }
    // The next output reaches back 31 samples from its centre; whatever lies before that is
    // dropped, and historyStart moves by the same amount to keep indices valid.
    const std::int64_t keepFrom = nextOutput - static_cast<std::int64_t>(kFirCentre);
    const std::int64_t drop = std::clamp<std::int64_t>(keepFrom - historyStart, 0, static_cast<std::int64_t>(history.size()));
    history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(drop));
    historyStart += drop;
}

void TakeAnalyzer::process()
{
    key.consume(decimated.data(), decimated.size());
    tempo.consume(decimated.data(), decimated.size());
    decimated.clear();
}

TakeAnalysis TakeAnalyzer::finish()
{
    TakeAnalysis result;
    if (!valid || !hasData) {
        return result;
    }
    if (factor > 1) {
        // Zeros stand in for the input after the end, so that the last 31 samples can be filter
        // centres too. inputTotal leaves them out, so no output is centred on the padding.
        history.insert(history.end(), kFirCentre, 0.0f);
        decimate(inputTotal);
        process();
    }
    key.finish(result);
    tempo.finish(result);
    return result;
}

} // namespace quavermint
