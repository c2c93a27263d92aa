/*
 * Estimates the key and tuning of a signal from its spectral peaks. consume cuts the samples into
 * overlapping frames, and analyseFrame finds each frame's peaks, updates the tuning and then feeds
 * two accumulators. The segment chroma uses the tuning known so far and turns into key votes; the
 * cents histogram ignores tuning, so finish can correct it with the final value. The reported key
 * comes from the histogram, and the votes only measure how steadily it held.
 */
#include "app/vst/analysis/KeyEstimator.h"

#include "app/vst/analysis/KeyDetection.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quavermint {
namespace {

// An RMS of 0.001, 60 dB below a full scale of 1.0.
constexpr double kSilentFrameMeanSquare = 1e-6;
constexpr double kPeakFloor = 0.001;       // of the frame's largest magnitude
constexpr double kHarmonicDecay = 0.6;     // weight of harmonic k is 0.6^(k - 1)
// Keeps the logarithm of a zero magnitude finite.
constexpr double kLogGuard = 1e-12;

// Pitch class of a rounded semitone number, for negative numbers too.
std::size_t pitchClassOf(double semitone)
{
    // C++ remainders keep the sign, so -1 % 12 is -1; adding 12 and reducing again gives 11.
    return static_cast<std::size_t>(((static_cast<long long>(semitone) % 12) + 12) % 12);
}

} // namespace

// The members are initialised in the header's order, which the bin limits rely on: they need
// binWidth, and that needs frameSize. The clamps leave room for findPeaks to read a bin on either
// side, with bin 0 never among them.
KeyEstimator::KeyEstimator(const TakeAnalyzerConfig& config, double analysisRate)
    : config(config)
    , frameSize(static_cast<std::size_t>(config.frameSize))
    , hop(frameSize / 2)
    , binWidth(analysisRate / static_cast<double>(frameSize))
    , lowestBin(std::max<std::size_t>(2, static_cast<std::size_t>(std::floor(config.minPitchHz / binWidth))))
    , highestBin(std::min<std::size_t>(frameSize / 2 - 2,
                                       static_cast<std::size_t>(std::floor(config.maxPitchHz / binWidth))))
    , spectrum(frameSize)
{
    input.reserve(frameSize * 2);
    peaks.reserve(frameSize / 2);
}

void KeyEstimator::consume(const float* samples, std::size_t count)
{
    input.insert(input.end(), samples, samples + count);
    std::size_t offset = 0;
    // With a frame of 8 and a hop of 4, 18 samples give frames at 0, 4 and 8; 12 samples are then
    // dropped and 6 stay. The next call resumes at the same hop position, so chunk sizes don't
    // affect the result.
    while (input.size() - offset >= frameSize) {
        analyseFrame(input.data() + offset);
        offset += hop;
    }
    input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(offset));
}

void KeyEstimator::analyseFrame(const float* frame)
{
    double squares = 0.0;
    for (std::size_t i = 0; i < frameSize; ++i) {
        squares += static_cast<double>(frame[i]) * static_cast<double>(frame[i]);
    }
    // Silent frames return before the count, so they neither reach finish's minimum nor fill a
    // segment.
    if (squares / static_cast<double>(frameSize) < kSilentFrameMeanSquare) {
        return;
    }
    const std::vector<float>& m = spectrum.compute(frame, frameSize);
    float largest = 0.0f;
    for (std::size_t i = lowestBin; i <= highestBin; ++i) {
        largest = std::max(largest, m[i]);
    }
    if (largest <= 0.0f) {
        return;
    }
    findPeaks(m, largest);
    ++analysedFrames;
    if (peaks.empty()) {
        return;
    }
    // Runs before the chroma is built, so the reference already includes this frame's peaks.
    const double reference = updateTuning();

    std::array<double, 12> chroma{};
    for (const Peak& peak : peaks) {
        for (int k = 1; k <= config.harmonics; ++k) {
            // Each peak may be harmonic k of a lower note, so it also supports frequency / k. The
            // 9 puts A at 9 and C at 0: with a reference of 440, a 660 Hz peak gives 16.02, E, for
            // k = 1, and for k = 3 it gives -3, A, at weight 0.36.
            const double e = 12.0 * std::log2(static_cast<double>(peak.frequency) / k / reference) + 9.0;
            const double n = std::round(e);
            // The squared cosine is 1 on the semitone and falls to 0 halfway between two.
            const double c = std::cos(std::numbers::pi * (e - n));
            chroma[pitchClassOf(n)] += std::pow(kHarmonicDecay, k - 1) * c * c * static_cast<double>(peak.weight);
        }
    }
    const double chromaLargest = *std::max_element(chroma.begin(), chroma.end());
    if (chromaLargest <= 0.0) {
        return;
    }
    addToSegment(chroma, chromaLargest);
    addToHistogram(chromaLargest);
}

// Local maxima above the floor, placed by parabolic interpolation of the log magnitudes; the
// strongest kMaxPeaks are kept.
void KeyEstimator::findPeaks(const std::vector<float>& m, float largest)
{
    peaks.clear();
    const double floor = kPeakFloor * static_cast<double>(largest);
    for (std::size_t i = lowestBin; i <= highestBin; ++i) {
        // Strict on the left and loose on the right, so two equal neighbouring bins yield one
        // peak, not two or none.
        if (!(static_cast<double>(m[i]) > floor && m[i] > m[i - 1] && m[i] >= m[i + 1])) {
            continue;
        }
        const double c = std::log(static_cast<double>(m[i]) + kLogGuard);
        const double l = std::log(static_cast<double>(m[i - 1]) + kLogGuard);
        const double r = std::log(static_cast<double>(m[i + 1]) + kLogGuard);
        const double denominator = l - 2.0 * c + r;
        // The vertex of the parabola through the three points, in bins from i: l = 0, c = 2, r = 1
        // gives -0.5 / -3 = 0.17, towards the larger neighbour.
        const double offset = denominator == 0.0 ? 0.0 : 0.5 * (l - r) / denominator;
        peaks.push_back({static_cast<float>((static_cast<double>(i) + offset) * binWidth),
                         static_cast<float>(std::pow(static_cast<double>(m[i]), config.peakExponent))});
    }
    // Strongest first, so the resize drops the weakest; the stable sort keeps the lower frequency
    // first among equal weights.
    std::stable_sort(peaks.begin(), peaks.end(), [](const Peak& a, const Peak& b) { return a.weight > b.weight; });
    if (peaks.size() > kMaxPeaks) {
        peaks.resize(kMaxPeaks);
    }
}

// Adds this frame's peaks to the tuning phasor and returns the reference frequency of A it gives.
double KeyEstimator::updateTuning()
{
    for (const Peak& peak : peaks) {
        const double s = 12.0 * std::log2(static_cast<double>(peak.frequency) / 440.0);
        // One semitone is a full turn, so deviations of +0.49 and -0.49 point almost the same way
        // instead of averaging to 0.
        const double theta = 2.0 * std::numbers::pi * (s - std::round(s));
        phasorX += static_cast<double>(peak.weight) * std::cos(theta);
        phasorY += static_cast<double>(peak.weight) * std::sin(theta);
    }
    // A quarter turn means 0.25 semitone sharp and returns about 446.4 Hz.
    return 440.0 * std::pow(2.0, std::atan2(phasorY, phasorX) / (2.0 * std::numbers::pi) / 12.0);
}

void KeyEstimator::addToSegment(const std::array<double, 12>& chroma, double largest)
{
    for (std::size_t i = 0; i < 12; ++i) {
        // Scaling by the frame's largest value gives loud and quiet frames the same say.
        segmentChroma[i] += chroma[i] / largest;
    }
    // A last segment short of 86 frames never votes; its frames still count through the histogram.
    if (++segmentFrames < kFramesPerSegment) {
        return;
    }
    const KeyMatch match = detectKey(config.profileSet, segmentChroma);
    if (match.best > 0.0) {
        ++votes[static_cast<std::size_t>(keySlot(match.tonic, match.minor))];
        ++voteTotal;
    }
    segmentChroma.fill(0.0);
    segmentFrames = 0;
}

void KeyEstimator::addToHistogram(double largest)
{
    for (const Peak& peak : peaks) {
        for (int k = 1; k <= config.harmonics; ++k) {
            // Measured against a fixed 440 Hz, so early frames don't keep a tuning that was still
            // settling. A 660 Hz peak with k = 1 gives 1602, index 402.
            const long cents = std::lround(1200.0 * std::log2(static_cast<double>(peak.frequency) / k / 440.0) + 900.0);
            const auto index = static_cast<std::size_t>(((cents % 1200) + 1200) % 1200);
            centsHistogram[index] += std::pow(kHarmonicDecay, k - 1) * static_cast<double>(peak.weight) / largest;
        }
    }
}

void KeyEstimator::finish(TakeAnalysis& result) const
{
    // Returns with the key fields as the caller left them.
    if (analysedFrames <= 2) {
        return;
    }
    const double tuningOffset = std::atan2(phasorY, phasorX) / (2.0 * std::numbers::pi); // semitones
    std::array<double, 12> chroma{};
    for (std::size_t i = 0; i < centsHistogram.size(); ++i) {
        const double v = centsHistogram[i];
        if (v == 0.0) {
            continue;
        }
        // Removes the whole take's tuning: index 930 with an offset of 0.3 becomes 9.0, A. Index
        // 1199 with no offset rounds to 12, which pitchClassOf wraps to C.
        const double s = static_cast<double>(i) / 100.0 - tuningOffset;
        const double n = std::round(s);
        const double c = std::cos(std::numbers::pi * (s - n));
        chroma[pitchClassOf(n)] += c * c * v;
    }
    const double largest = *std::max_element(chroma.begin(), chroma.end());
    for (std::size_t i = 0; i < 12; ++i) {
        result.chroma[i] = largest > 0.0 ? static_cast<float>(chroma[i] / largest) : 0.0f;
    }
    const KeyMatch match = detectKey(config.profileSet, chroma);
    result.keyValid = match.best > 0.0;
    result.keyIndex = match.tonic;
    result.minor = match.minor;
    // The lead over the runner-up: a tie gives 0 however high the correlation is.
    result.keyConfidence = static_cast<float>(match.best - match.second);
    result.keyCorrelation = static_cast<float>(match.best);
    result.keySegments = voteTotal;
    if (voteTotal > 0) {
        const RelativeKey relative = relativeKeyOf(match.tonic, match.minor);
        // Votes for the relative key count too, as it shares the same notes: 6 for C major and 2
        // for A minor out of 10 give 0.8.
        const std::int32_t forKey = votes[static_cast<std::size_t>(keySlot(match.tonic, match.minor))]
            + votes[static_cast<std::size_t>(keySlot(relative.tonic, relative.minor))];
        result.keySteadiness = static_cast<float>(static_cast<double>(forKey) / voteTotal);
    }
}

} // namespace quavermint
