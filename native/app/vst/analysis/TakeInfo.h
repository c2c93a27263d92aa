#pragma once

#include "app/vst/analysis/TakeAnalysis.h"

#include <cstdint>
#include <string>

namespace quavermint {

// What the take list and the editor's chips show of a take's analysis. All clear when the take
// was not analysed.
struct TakeInfo {
    bool analysed = false;
    bool tempoShown = false;        // the tempo is confident enough to show
    std::int32_t tempoBpm = 0;      // rounded to a whole BPM
    std::int32_t altTempoBpm = 0;
    bool keyShown = false;          // the key score reached kKeyScoreShown
    std::string keyName;            // short key name, e.g. "Am"
    std::string relativeKeyName;    // same notes, other mode, e.g. "C" for "Am"
    double keyScore = 0.0;          // logistic key score, 0 ... 1 (0 when there was no key)

    bool operator==(const TakeInfo&) const = default;
};

// Thresholds of the display decision.
inline constexpr float kTempoConfidenceShown = 0.6f;
inline constexpr double kKeyScoreShown = 0.7531;

// The tempo is shown from a confidence of kTempoConfidenceShown; the key when a logistic score of
// its confidence, correlation, steadiness and segment count reaches kKeyScoreShown.
TakeInfo decideTakeInfo(const TakeAnalysis& analysis);

} // namespace quavermint
