#pragma once

#include <array>
#include <cstdint>

namespace quavermint {

// What a take analyser found in a whole take. All zero or false unless set.
struct TakeAnalysis {
    bool keyValid = false;          // a key was found (best profile correlation above 0)
    std::int32_t keyIndex = 0;      // tonic pitch class, 0 = C ... 11 = B
    bool minor = false;
    float keyConfidence = 0.0f;     // best minus second-best profile correlation
    float keyCorrelation = 0.0f;    // best profile correlation
    float keySteadiness = 0.0f;     // share of segment votes for the key or its relative key
    std::int32_t keySegments = 0;   // key segments that voted
    std::array<float, 12> chroma{}; // the whole take's chroma, C first, divided by its largest value

    bool tempoValid = false;
    float tempoBpm = 0.0f;          // rounded to 0.1
    float altTempoBpm = 0.0f;       // the better of half and double the tempo
    float tempoConfidence = 0.0f;   // (best score - median score) / best score

    bool operator==(const TakeAnalysis&) const = default;
};

} // namespace quavermint
