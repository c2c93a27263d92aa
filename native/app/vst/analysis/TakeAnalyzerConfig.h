#pragma once

#include <cstdint>

namespace quavermint {

// Settings of one take analyser. The defaults are the ones the take recorder uses.
struct TakeAnalyzerConfig {
    std::int32_t profileSet = 2;       // key profile table, see KeyDetection.h
    std::int32_t harmonics = 1;        // harmonics per spectral peak folded into the chroma
    float minPitchHz = 30.0f;          // lowest frequency of the key analysis
    float maxPitchHz = 3500.0f;        // highest frequency of the key analysis
    std::int32_t frameSize = 4096;     // frame and FFT size of the key analysis (a power of two)
    float peakExponent = 0.5f;         // exponent applied to spectral peak magnitudes
    float preferredBpm = 120.0f;       // centre of the tempo prior
    float preferredWidthOctaves = 1.0f; // width (standard deviation) of the tempo prior, in octaves
    float halfLagWeight = 1.0f;        // weight of the half-lag term of the tempo comb
    float minBpm = 50.0f;              // lowest tempo considered
    float maxBpm = 220.0f;             // highest tempo considered
};

} // namespace quavermint
