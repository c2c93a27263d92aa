#pragma once

#include "app/vst/analysis/MagnitudeSpectrum.h"
#include "app/vst/analysis/TakeAnalysis.h"
#include "app/vst/analysis/TakeAnalyzerConfig.h"

#include <array>
#include <cstdint>
#include <vector>

namespace quavermint {

// The tempo half of the take analyser. Makes an onset envelope (positive log-spectral flux of
// 1024-sample frames, exactly 100 a second), detrends it by a running local mean and keeps the running
// autocorrelation of the result; finish sweeps a comb of lags over it, weighted by a prior around
// the preferred tempo. Memory is fixed apart from the pending input (less than one frame).
// Not thread-safe.
class TempoEstimator final {
public:
    TempoEstimator(const TakeAnalyzerConfig& config, double analysisRate);

    // Decimated samples in order, in any chunking.
    void consume(const float* samples, std::size_t count);
    // Processes the frames still waiting for their local mean, then fills the tempo fields of
    // `result` when there is enough material.
    void finish(TakeAnalysis& result);

    static constexpr std::size_t kFrameSize = 1024;
    static constexpr std::int64_t kMeanRadius = 20; // frames on each side of the local mean
    // Frame k starts at round(k * analysis rate / 100), so frames come exactly 100 a second at
    // every rate (at 22,050 Hz the starts step by 221 and 220 samples) and a beat period of P
    // seconds is a lag of 100 * P frames. A whole-sample hop of 221 would give 99.77 frames a
    // second: lags counted at 100 a second read every tempo 0.23 % high, and lags counted at
    // 99.77 a second read round tempos low (119.7 for 120), because a beat lands on whole frames.
    static constexpr double kOnsetFramesPerSecond = 100.0;
    // A beat needs onsets: a take with fewer strong ones (peaks of the detrended onset envelope of
    // at least a tenth of the strongest) has no tempo, however its few onsets line up.
    static constexpr int kMinOnsets = 4;

    // Observers for tests.
    std::int64_t frameStart(std::int64_t frame) const; // in decimated samples
    std::size_t fluxBinCount() const { return fluxBins; }
    std::int32_t maxLagFrames() const { return maxLag; }
    int strongOnsets() const;

private:
    float onsetStrength(const float* frame);
    void updateAutocorrelation(std::int64_t available);
    double interpolatedAutocorrelation(const std::vector<double>& a, std::int64_t lastLag, double lag) const;
    double combScore(const std::vector<double>& a, std::int64_t lastLag, double bpm) const;
    double prior(double bpm) const;
    void estimate(TakeAnalysis& result);
    // Counts a peak of the detrended envelope at the frame before `frame`, valued `value`.
    void notePeak(float value, std::int64_t frame);

    TakeAnalyzerConfig config;
    double analysisRate;
    std::size_t fluxBins;
    std::int32_t maxLag;
    std::int32_t lagCount; // highest lag kept
    MagnitudeSpectrum spectrum;

    std::vector<float> previousLog; // log magnitudes of the previous onset frame
    std::vector<float> input;       // decimated samples not yet cut into onset frames
    std::int64_t inputStart = 0;    // decimated-sample index of input[0]
    std::int64_t sampleCount = 0;   // decimated samples given to the onset analysis
    // Onset strengths of the frames still needed for a local mean, by frame number modulo its size.
    std::vector<float> envelope;
    std::int64_t frameCount = 0;     // onset strengths produced
    std::int64_t processedCount = 0; // onset strengths folded into the autocorrelation
    std::vector<float> detrended;    // the last lagCount + 1 detrended values, by frame number modulo
    std::vector<double> sums;        // running sums of products at lags 0 ... lagCount
    std::vector<double> scores;      // the final sweep's scores
    // Peaks of the detrended envelope by strength, in quarter octaves (fixed size: memory stays bounded).
    static constexpr int kPeakBins = 256;
    std::array<std::uint32_t, kPeakBins> peakCounts{};
    float beforeLastValue = 0.0f;    // the detrended values of the two frames before the current one
    float lastValue = 0.0f;
    std::int64_t lastPeakFrame = -1; // the last counted peak, and its bin
    int lastPeakBin = 0;
};

} // namespace quavermint
