/*
 * Finds the tempo of a take from how regularly its onsets repeat. consume cuts the samples into
 * overlapping frames and stores an onset strength for each; updateAutocorrelation follows 20
 * frames behind, subtracts the local mean, reports the value to notePeak and adds its products to
 * the running sums. finish works off the frames left behind, requires enough strong onsets and
 * then has estimate score every tempo step against the averaged sums.
 */
#include "app/vst/analysis/TempoEstimator.h"

#include <algorithm>
#include <cmath>

namespace quavermint {
namespace {

constexpr double kFluxTopHz = 11000.0;
constexpr double kLogCompression = 100.0;
constexpr std::int64_t kMinTempoSamples = 4096;
constexpr double kBpmStep = 0.1;
// Local means need frames up to kMeanRadius ahead; a ring this large holds every frame in reach.
constexpr std::size_t kEnvelopeRing = 64;
// Peaks within this many quarter octaves of the strongest count as strong: a tenth of it.
constexpr int kStrongPeakBins = 13;
constexpr int kPeakBinOffset = 128; // quarter octaves of 2^-32 ... 2^32
// Peaks closer than this (100 ms) are one onset.
constexpr std::int64_t kOnsetGapFrames = 10;

} // namespace

// With a minBpm of 50 the longest beat is 120 frames, so lagCount is 482. The comb reads up to
// four beats, lag 480, and interpolation needs one more lag beyond that. The cap of 512 bins
// matters at low rates: at 8000 Hz, 11 kHz would be bin 1408, while the spectrum has 513.
TempoEstimator::TempoEstimator(const TakeAnalyzerConfig& config, double analysisRate)
    : config(config)
    , analysisRate(analysisRate)
    , fluxBins(std::min<std::size_t>(512, static_cast<std::size_t>(std::floor(kFluxTopHz / (analysisRate / kFrameSize)))))
    , maxLag(static_cast<std::int32_t>(std::ceil(60.0 * kOnsetFramesPerSecond / static_cast<double>(config.minBpm))))
    , lagCount(4 * maxLag + 2)
    , spectrum(kFrameSize)
    , previousLog(fluxBins, 0.0f)
    , envelope(kEnvelopeRing, 0.0f)
    , detrended(static_cast<std::size_t>(lagCount) + 1, 0.0f)
    , sums(static_cast<std::size_t>(lagCount) + 1, 0.0)
{
    input.reserve(kFrameSize * 2);
    scores.reserve(static_cast<std::size_t>((config.maxBpm - config.minBpm) / kBpmStep) + 2);
}

void TempoEstimator::consume(const float* samples, std::size_t count)
{
    sampleCount += static_cast<std::int64_t>(count);
    input.insert(input.end(), samples, samples + count);
    // Cuts as many full frames as the input holds. Frames overlap, so only the samples before the
    // next frame's start are erased afterwards, and the rest wait for the next call.
    for (;;) {
        const std::int64_t offset = frameStart(frameCount) - inputStart;
        if (offset + static_cast<std::int64_t>(kFrameSize) > static_cast<std::int64_t>(input.size())) {
            break;
        }
        envelope[static_cast<std::size_t>(frameCount) % kEnvelopeRing] =
            onsetStrength(input.data() + static_cast<std::ptrdiff_t>(offset));
        ++frameCount;
        // Frame c is processed once frame c + 20 exists, so its mean has its full right-hand side
        // however the input was chunked.
        if (frameCount > kMeanRadius) {
            updateAutocorrelation(frameCount);
        }
    }
    const std::int64_t consumed =
        std::min(frameStart(frameCount) - inputStart, static_cast<std::int64_t>(input.size()));
    input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(consumed));
    inputStart += consumed;
}

std::int64_t TempoEstimator::frameStart(std::int64_t frame) const
{
    // Rounded from the frame number each time, so the rounding error stays within half a sample
    // instead of adding up.
    return std::llround(static_cast<double>(frame) * analysisRate / kOnsetFramesPerSecond);
}

// Positive log-spectral flux below 11 kHz; 0 for the very first frame.
float TempoEstimator::onsetStrength(const float* frame)
{
    const std::vector<float>& m = spectrum.compute(frame, kFrameSize);
    float strength = 0.0f;
    // Starts at 1 to leave out the bin at 0 Hz. Falling bins add nothing, so a decaying note does
    // not count as an onset.
    for (std::size_t i = 1; i < fluxBins; ++i) {
        const float l = std::log1p(static_cast<float>(kLogCompression) * m[i]);
        strength += std::max(0.0f, l - previousLog[i]);
        previousLog[i] = l;
    }
    // The first frame has only zeros to compare with, so its whole spectrum would look like an
    // onset. It still fills previousLog for the second frame. This relies on consume raising
    // frameCount after the call.
    return frameCount == 0 ? 0.0f : strength;
}

// Folds the next unprocessed frame into the running autocorrelation, detrended by the mean of up
// to kMeanRadius frames on each side among the `available` ones.
void TempoEstimator::updateAutocorrelation(std::int64_t available)
{
    const std::int64_t c = processedCount;
    const std::int64_t first = std::max<std::int64_t>(0, c - kMeanRadius);
    const std::int64_t end = std::min(c + kMeanRadius + 1, available);
    double total = 0.0;
    for (std::int64_t f = first; f < end; ++f) {
        total += static_cast<double>(envelope[static_cast<std::size_t>(f) % kEnvelopeRing]);
    }
    const double mean = total / static_cast<double>(end - first);
    const auto v = static_cast<float>(
        std::max(0.0, static_cast<double>(envelope[static_cast<std::size_t>(c) % kEnvelopeRing]) - mean));

    notePeak(v, c);
    const auto ringSize = static_cast<std::int64_t>(detrended.size());
    // Stored before the loop, because lag 0 reads this frame's own value back. The ring holds
    // lagCount + 1 values, just enough for the longest lag.
    detrended[static_cast<std::size_t>(c % ringSize)] = v;
    const std::int64_t lastLag = std::min<std::int64_t>(c, lagCount);
    for (std::int64_t k = 0; k <= lastLag; ++k) {
        sums[static_cast<std::size_t>(k)] +=
            static_cast<double>(detrended[static_cast<std::size_t>((c - k) % ringSize)]) * static_cast<double>(v);
    }
    processedCount = c + 1;
}

void TempoEstimator::notePeak(float value, std::int64_t frame)
{
    // Judges the previous frame, now that its successor is known. Strict on the left and not on
    // the right, so a plateau counts once: 0, 5, 5, 0 has its peak at the first 5.
    if (lastValue > 0.0f && lastValue > beforeLastValue && lastValue >= value) {
        // Four bins to a doubling: a value of 1 falls in bin 128, 2 in bin 132 and 10 in bin 141,
        // 13 above that of 1.
        const int bin = std::clamp(
            static_cast<int>(std::floor(4.0 * std::log2(static_cast<double>(lastValue)))) + kPeakBinOffset, 0,
            kPeakBins - 1);
        const std::int64_t peakFrame = frame - 1;
        // A lastPeakFrame of -1 means no peak yet. Without that test a first peak at frame 5 would
        // seem 6 frames from another and take a count from an empty bin, wrapping it round.
        if (lastPeakFrame >= 0 && peakFrame - lastPeakFrame < kOnsetGapFrames) {
            // One onset that rises in steps: the stronger peak stands for it.
            if (bin > lastPeakBin) {
                --peakCounts[static_cast<std::size_t>(lastPeakBin)];
                ++peakCounts[static_cast<std::size_t>(bin)];
                lastPeakBin = bin;
            }
        } else {
            ++peakCounts[static_cast<std::size_t>(bin)];
            lastPeakBin = bin;
        }
        // Moves on even when the peak was merged, so a chain of close peaks stays one onset:
        // frames 100, 108 and 116 count once.
        lastPeakFrame = peakFrame;
    }
    beforeLastValue = lastValue;
    lastValue = value;
}

int TempoEstimator::strongOnsets() const
{
    // With no peaks counted strongest ends at -1, the second loop does not run and the result is
    // 0.
    int strongest = kPeakBins - 1;
    while (strongest >= 0 && peakCounts[static_cast<std::size_t>(strongest)] == 0) {
        --strongest;
    }
    int count = 0;
    for (int bin = std::max(0, strongest - kStrongPeakBins); bin <= strongest; ++bin) {
        count += static_cast<int>(peakCounts[static_cast<std::size_t>(bin)]);
    }
    return count;
}

void TempoEstimator::finish(TakeAnalysis& result)
{
    // The last 20 frames never get their full right-hand side; their means use the frames there
    // are. This has to come before the closing notePeak, which judges the last processed frame.
    while (processedCount < frameCount) {
        updateAutocorrelation(frameCount);
    }
    notePeak(0.0f, processedCount); // the last frame has no successor
    if (strongOnsets() < kMinOnsets) {
        return;
    }
    if (sampleCount >= kMinTempoSamples) {
        estimate(result);
    }
}

// Autocorrelation at a fractional lag, linear between whole lags; 0 outside 0 ... lastLag.
double TempoEstimator::interpolatedAutocorrelation(const std::vector<double>& a, std::int64_t lastLag, double lag) const
{
    // The upper bound is exclusive because a[i + 1] is read below.
    if (lag < 0.0 || lag >= static_cast<double>(lastLag)) {
        return 0.0;
    }
    const auto i = static_cast<std::size_t>(std::floor(lag));
    const double f = lag - static_cast<double>(i);
    return (1.0 - f) * a[i] + f * a[i + 1];
}

// At 120 BPM a beat is 50 frames, so the comb reads lags 50, 100, 200 and 25. In a short take the
// longer lags may lie outside the data and then add 0.
double TempoEstimator::combScore(const std::vector<double>& a, std::int64_t lastLag, double bpm) const
{
    const double period = 60.0 * kOnsetFramesPerSecond / bpm;
    return interpolatedAutocorrelation(a, lastLag, period) + 0.5 * interpolatedAutocorrelation(a, lastLag, 2.0 * period)
        + 0.25 * interpolatedAutocorrelation(a, lastLag, 4.0 * period)
        + static_cast<double>(config.halfLagWeight) * interpolatedAutocorrelation(a, lastLag, period / 2.0);
}

// A Gaussian over octaves: with the default settings 120 BPM weighs 1, and 60 and 240 both weigh
// about 0.61.
double TempoEstimator::prior(double bpm) const
{
    const double octaves = std::log2(bpm / static_cast<double>(config.preferredBpm))
        / static_cast<double>(config.preferredWidthOctaves);
    return std::exp(-0.5 * octaves * octaves);
}

void TempoEstimator::estimate(TakeAnalysis& result)
{
    const std::int64_t n = processedCount;
    const std::int64_t lastLag = std::min<std::int64_t>(n - 1, lagCount);
    // The beat of the slowest tempo must lie inside the measured lags; with the defaults that
    // takes at least 122 frames.
    if (lastLag <= maxLag) {
        return;
    }
    std::vector<double> a(static_cast<std::size_t>(lastLag) + 1);
    for (std::int64_t k = 0; k <= lastLag; ++k) {
        // After n frames the sum at lag k holds n - k products. Dividing by that count keeps long
        // lags from scoring low just for having fewer.
        a[static_cast<std::size_t>(k)] = sums[static_cast<std::size_t>(k)] / static_cast<double>(n - k);
    }
    if (a[0] <= 0.0) {
        return;
    }
    const double minBpm = config.minBpm;
    const double maxBpm = config.maxBpm;
    scores.clear();
    double best = 0.0;
    double bestScore = -1.0;
    // Each tempo from its index: a running sum of 0.1 steps drifts (it reaches 99.99999999999815
    // instead of 100), and the half of such a best tempo would fall below minBpm and be lost.
    for (int i = 0;; ++i) {
        const double b = minBpm + i * kBpmStep;
        if (b > maxBpm) {
            break;
        }
        const double score = combScore(a, lastLag, b) * prior(b);
        scores.push_back(score);
        // Strictly greater, so the slower of two equally good tempos wins.
        if (score > bestScore) {
            bestScore = score;
            best = b;
        }
    }
    if (bestScore <= 0.0) {
        return;
    }
    const double half = best / 2.0;
    const double twice = best * 2.0;
    // An alternative outside the tempo range scores 0. For a best tempo of 90, half is 45, below
    // the default minimum of 50, so 180 is reported; a tie also goes to the double.
    const double halfScore = half >= minBpm ? combScore(a, lastLag, half) * prior(half) : 0.0;
    const double twiceScore = twice <= maxBpm ? combScore(a, lastLag, twice) * prior(twice) : 0.0;

    const auto middle = scores.begin() + static_cast<std::ptrdiff_t>(scores.size() / 2);
    // Reorders scores, so it must follow the search for the best. With an even number of scores
    // this takes the upper of the two middle ones.
    std::nth_element(scores.begin(), middle, scores.end());
    const double median = *middle;

    result.tempoValid = true;
    result.tempoBpm = static_cast<float>(std::round(best * 10.0) / 10.0);
    // A best score of 0.8 over a median of 0.2 gives 0.75. bestScore is above 0 here, so the
    // division is defined.
    result.tempoConfidence = static_cast<float>((bestScore - median) / bestScore);
    result.altTempoBpm = static_cast<float>(twiceScore < halfScore ? half : twice);
}

} // namespace quavermint
