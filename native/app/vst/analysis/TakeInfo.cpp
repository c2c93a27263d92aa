/*
 * Decides which results of an analysis are shown and formats them. Tempo and key are judged
 * independently: the tempo by its confidence alone, the key by a logistic score built from four of
 * its statistics. A result that falls short leaves its display fields at their defaults.
 */
#include "app/vst/analysis/TakeInfo.h"

#include "app/vst/analysis/KeyDetection.h"
#include "app/vst/analysis/KeyNames.h"

#include <algorithm>
#include <cmath>

namespace quavermint {
namespace {

// A logistic score of the key's statistics: each input is centred, scaled and weighted; the segment
// count (up to 8) weighs against the key.
double keyScoreOf(const TakeAnalysis& a)
{
    // With every input at its centre z is 0.49766 and the score about 0.62, below kKeyScoreShown,
    // which needs a z of about 1.115.
    const double confidenceTerm = (static_cast<double>(a.keyConfidence) - 0.0944) * 0.51341 / 0.07101;
    const double correlationTerm = (static_cast<double>(a.keyCorrelation) - 0.79161) * 0.45334 / 0.13762;
    const double steadinessTerm = (static_cast<double>(a.keySteadiness) - 0.69112) * 0.199 / 0.36709;
    // From 8 segments on the term stays at about -1.51; a single segment gives about +0.40.
    const double segments = static_cast<double>(std::min(a.keySegments, 8)) * 0.125;
    const double segmentsTerm = (segments - 0.30878) * (-0.2857) / 0.13083;
    const double z = segmentsTerm + (steadinessTerm + (correlationTerm + (0.49766 + confidenceTerm)));
    return 1.0 / (1.0 + std::exp(-z));
}

} // namespace

TakeInfo decideTakeInfo(const TakeAnalysis& analysis)
{
    TakeInfo info;
    info.analysed = true;
    if (analysis.tempoValid && analysis.tempoConfidence >= kTempoConfidenceShown) {
        info.tempoShown = true;
        // Each value is rounded on its own, so the alternative need not be exactly half or double:
        // 85.3 and 170.6 show as 85 and 171.
        info.tempoBpm = static_cast<std::int32_t>(std::lround(analysis.tempoBpm));
        info.altTempoBpm = static_cast<std::int32_t>(std::lround(analysis.altTempoBpm));
    }
    if (analysis.keyValid) {
        // The score is kept even when it is too low for the key to be shown.
        info.keyScore = keyScoreOf(analysis);
        if (info.keyScore >= kKeyScoreShown) {
            info.keyShown = true;
            info.keyName = keyShortName(analysis.keyIndex, analysis.minor);
            const RelativeKey relative = relativeKeyOf(analysis.keyIndex, analysis.minor);
            info.relativeKeyName = keyShortName(relative.tonic, relative.minor);
        }
    }
    return info;
}

} // namespace quavermint
