#pragma once

// What a finished take tells: its peak in dBFS, whether it came out silent, and the funnel events
// it reports (with the census and source tags that explain a silent take).

#include "core/telemetry/Sentry.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quavermint {

struct TakeOutcome {
    std::uint64_t dataBytes = 0;  // audio bytes written
    double durationSeconds = 0.0; // from the start of recording to the end of the drain
    float peakDb = -144.0f;       // the take's peak in dBFS
    bool cancelled = false;
};

// A take is large when more than this many audio bytes were written.
inline constexpr std::uint64_t kLargeTakeBytes = 102'400;
// A take of at least this length whose peak stays below kSilentPeakDbfs is silent.
inline constexpr double kSilentTakeSeconds = 3.0;
inline constexpr float kSilentPeakDbfs = -60.0f;

// 20 log10(peak) for a peak above 0, else -144.
float peakDbfs(float peak);

// Not cancelled, at least 3 s long, peak below -60 dBFS.
bool isSilentTake(const TakeOutcome& take);

// One funnel event to report.
struct TakeFunnelEvent {
    std::string name;
    sentry::Tags tags;
    bool withLogs = false; // reported with the logs attached
};

// The events of a finished take, in the order they are reported:
//   large, silent                 "funnel.capture.silent_take" (with logs): peak_db, secs, census, source
//   large, not silent, P > -100   "funnel.capture.first_success"
//   large, not silent, P <= -100  "funnel.capture.recorded_silent": reason short_take_no_audio, secs
//                                 (one decimal), census, source
//   not large, 3 s or longer      "funnel.capture.recorded_silent": reason no_bytes, census, source
//   silent (also)                 "funnel.capture.recorded_silent": reason digital_silence, peak_db,
//                                 source, census
// Cancelled takes report nothing.
std::vector<TakeFunnelEvent> takeFunnelEvents(const TakeOutcome& take, const sentry::Tags& censusTags,
                                              const sentry::Tags& sourceTags);

} // namespace quavermint
