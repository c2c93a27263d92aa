/*
 * Passes a capture request's options on to the system-audio source and converts pid lists between
 * the protocol's unsigned and the source's signed form.
 */
#include "service/engine/SystemAudioOptions.h"

namespace quavermint {
namespace {

std::vector<std::int32_t> toSourcePids(const std::vector<std::uint32_t>& pids)
{
    std::vector<std::int32_t> out;
    out.reserve(pids.size());
    for (const std::uint32_t pid : pids) {
        out.push_back(static_cast<std::int32_t>(pid));
    }
    return out;
}

} // namespace

void applySystemAudioOptions(SystemAudioSourceCoreTaps& source, const std::vector<std::uint32_t>& excludePids,
                             bool levelCompensation, bool chosenMode, const std::vector<std::uint32_t>& chosenPids,
                             const std::vector<float>& chosenGains)
{
    // With an empty list the setter is not called at all.
    if (!excludePids.empty()) {
        source.setExcludedPids(toSourcePids(excludePids));
    }
    source.setLevelCompensation(levelCompensation);
    // Outside chosen mode the pids and gains are ignored.
    if (chosenMode) {
        source.setChosenApps(toSourcePids(chosenPids), chosenGains);
    }
}

std::vector<std::uint32_t> toProtocolPids(const std::vector<std::int32_t>& pids)
{
    std::vector<std::uint32_t> out;
    out.reserve(pids.size());
    for (const std::int32_t pid : pids) {
        // The cast undoes the one in toSourcePids, so ids survive the round trip.
        out.push_back(static_cast<std::uint32_t>(pid));
    }
    return out;
}

} // namespace quavermint
