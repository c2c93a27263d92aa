#pragma once

#include "app/vst/analysis/MagnitudeSpectrum.h"
#include "app/vst/analysis/TakeAnalysis.h"
#include "app/vst/analysis/TakeAnalyzerConfig.h"

#include <array>
#include <cstdint>
#include <vector>

namespace quavermint {

// The key half of the take analyser. Cuts the decimated signal into frames of
// TakeAnalyzerConfig::frameSize with half-frame hops; from the spectral peaks of each frame it
// keeps a running tuning estimate, per-segment key votes (a segment is 86 frames) and a cents
// histogram of the octave, from which finish makes the whole take's chroma and key.
// Memory is fixed apart from the pending input (less than one frame). Not thread-safe.
class KeyEstimator final {
public:
    KeyEstimator(const TakeAnalyzerConfig& config, double analysisRate);

    // Decimated samples in order, in any chunking.
    void consume(const float* samples, std::size_t count);
    // Fills the key fields of `result`; nothing when no more than 2 frames were analysed.
    void finish(TakeAnalysis& result) const;

    static constexpr int kFramesPerSegment = 86;
    static constexpr std::size_t kMaxPeaks = 60;

private:
    struct Peak {
        float frequency;
        float weight;
    };

    void analyseFrame(const float* frame);
    void findPeaks(const std::vector<float>& magnitudes, float largest);
    double updateTuning();
    void addToSegment(const std::array<double, 12>& chroma, double largest);
    void addToHistogram(double largest);

    TakeAnalyzerConfig config;
    std::size_t frameSize;
    std::size_t hop;
    double binWidth;
    std::size_t lowestBin;
    std::size_t highestBin;
    MagnitudeSpectrum spectrum;

    std::vector<float> input;    // decimated samples not yet cut into frames
    std::vector<Peak> peaks;     // the current frame's peaks
    std::uint64_t analysedFrames = 0;
    double phasorX = 0.0;        // sum of weight * (cos, sin) of each peak's deviation from the 440 Hz grid
    double phasorY = 0.0;
    std::array<double, 12> segmentChroma{};
    std::int32_t segmentFrames = 0;
    std::array<std::int32_t, 24> votes{}; // by keySlot
    std::int32_t voteTotal = 0;
    std::array<double, 1200> centsHistogram{}; // index 0 = C, 900 = A
};

} // namespace quavermint
