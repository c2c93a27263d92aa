/*
 * Turns a finished take's byte count, length and peak into the funnel events to report. Size and
 * silence pick at most one event from a chain, and a silent take then gets a further one. Census
 * and source tags come from the caller and are appended to the events about silence or missing
 * audio.
 */
#include "app/tray/recording/TakeReport.h"

#include <fmt/format.h>

#include <cmath>

namespace quavermint {

namespace {

constexpr float kNoAudioPeakDbfs = -100.0f;

std::string roundedDb(float peakDb)
{
    return std::to_string(std::lround(peakDb)); // halves away from zero
}

sentry::Tags joined(sentry::Tags first, const sentry::Tags& second, const sentry::Tags& third)
{
    first.insert(first.end(), second.begin(), second.end());
    first.insert(first.end(), third.begin(), third.end());
    return first;
}

} // namespace

float peakDbfs(float peak)
{
    // The test keeps zero out of the logarithm, which would give minus infinity; a peak of 0.5
    // gives about -6.02.
    return peak > 0.0f ? 20.0f * std::log10(peak) : -144.0f;
}

bool isSilentTake(const TakeOutcome& take)
{
    return !take.cancelled && take.durationSeconds >= kSilentTakeSeconds && take.peakDb < kSilentPeakDbfs;
}

std::vector<TakeFunnelEvent> takeFunnelEvents(const TakeOutcome& take, const sentry::Tags& censusTags,
                                              const sentry::Tags& sourceTags)
{
    std::vector<TakeFunnelEvent> events;
    if (take.cancelled) {
        return events;
    }
    const bool silent = isSilentTake(take);
    const bool large = take.dataBytes > kLargeTakeBytes;
    if (large && silent) {
        // The cast truncates, so 3.9 s is reported as 3.
        const auto secs = std::to_string(static_cast<long long>(take.durationSeconds));
        events.push_back({"funnel.capture.silent_take",
                          joined({{"peak_db", roundedDb(take.peakDb)}, {"secs", secs}}, censusTags, sourceTags), true});
    } else if (large && take.peakDb > kNoAudioPeakDbfs) {
        events.push_back({"funnel.capture.first_success", {}, false});
    } else if (large) {
        // With a peak this low, only a take under 3 s gets here, as a longer one counts as silent;
        // the decimal keeps 0.4 s from reading as 0.
        events.push_back({"funnel.capture.recorded_silent",
                          joined({{"reason", "short_take_no_audio"},
                                  {"secs", fmt::format("{:.1f}", take.durationSeconds)}},
                                 censusTags, sourceTags),
                          false});
    } else if (take.durationSeconds >= kSilentTakeSeconds) {
        events.push_back(
            {"funnel.capture.recorded_silent", joined({{"reason", "no_bytes"}}, censusTags, sourceTags), false});
    }
    // Comes on top of the chain's event: a small silent take of 5 s reports no_bytes, then
    // digital_silence.
    if (silent) {
        events.push_back({"funnel.capture.recorded_silent",
                          joined({{"reason", "digital_silence"}, {"peak_db", roundedDb(take.peakDb)}}, sourceTags,
                                 censusTags),
                          false});
    }
    return events;
}

} // namespace quavermint
