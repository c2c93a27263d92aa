/*
 * Turns one analysed take into the tags of an event and into a single log line. The tags carry
 * coarse steps, a length range and a key score in fives, while the log line keeps the measured
 * figures. The functions share no state.
 */
#include "app/vst/takes/TakeAnalysedEvent.h"

#include "app/vst/analysis/KeyNames.h"

#include <cmath>

#include <fmt/format.h>

namespace quavermint {

std::string takeLengthBucket(double seconds)
{
    // Each upper bound is exclusive, so exactly 15.0 s gives "15-30"; a take below 6 s would also
    // land in "6-15".
    if (seconds < 15.0) {
        return "6-15";
    }
    if (seconds < 30.0) {
        return "15-30";
    }
    if (seconds < 60.0) {
        return "30-60";
    }
    if (seconds < 180.0) {
        return "60-180";
    }
    return "180+";
}

std::vector<std::pair<std::string, std::string>> takeAnalysedTags(double seconds, const TakeInfo& info,
                                                                  bool keySwitchOn, const std::string& host)
{
    // Rounds down to steps of five: 0.87 * 20 is 17.4, floored to 17, which gives 85.
    const auto keyScore = static_cast<long long>(std::floor(info.keyScore * 20.0)) * 5;
    return {{"length_s", takeLengthBucket(seconds)},
            {"tempo_shown", info.tempoShown ? "1" : "0"},
            {"key_score", std::to_string(keyScore)},
            {"key_shown", info.keyShown ? "1" : "0"},
            {"key_switch", keySwitchOn ? "on" : "off"},
            {"host", host}};
}

std::string takeAnalysisLogLine(double seconds, const TakeAnalysis& a, const TakeInfo& info)
{
    const std::string key = a.keyValid ? keyLongName(a.keyIndex, a.minor) : "none";
    return fmt::format("RecorderEngine: take analysis {:.1f} s: tempo {:.1f} (alt {:.1f}, conf {:.3f}, shown {}), "
                       "key {} (conf {:.3f}, corr {:.3f}, steady {:.2f}, shown {})",
                       seconds, a.tempoBpm, a.altTempoBpm, a.tempoConfidence, info.tempoShown, key, a.keyConfidence,
                       a.keyCorrelation, a.keySteadiness, info.keyShown);
}

} // namespace quavermint
