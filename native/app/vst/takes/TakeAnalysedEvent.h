#pragma once

#include "app/vst/analysis/TakeInfo.h"

#include <string>
#include <utility>
#include <vector>

namespace quavermint {

// The funnel event sent after a take was analysed.
inline constexpr const char* kTakeAnalysedEvent = "plugin.take.analysed";

// "6-15", "15-30", "30-60", "60-180" or "180+" seconds.
std::string takeLengthBucket(double seconds);

// The event's tags, in order: length_s, tempo_shown, key_score (floor(score * 20) * 5), key_shown,
// key_switch ("on" when the key is shown to the user), host.
std::vector<std::pair<std::string, std::string>> takeAnalysedTags(double seconds, const TakeInfo& info,
                                                                  bool keySwitchOn, const std::string& host);

// "RecorderEngine: take analysis ..." with the analysis and the decision, for the log.
std::string takeAnalysisLogLine(double seconds, const TakeAnalysis& analysis, const TakeInfo& info);

} // namespace quavermint
