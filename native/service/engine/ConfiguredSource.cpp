/*
 * Converts a SetCaptureSource payload into the plain record and gives its mode a short name; modes
 * other than chosen applications leave pids and gains empty.
 */
#include "service/engine/ConfiguredSource.h"

#include "core/ipc/Attenuation.h"

#include <algorithm>

namespace quavermint {

ConfiguredSource configuredSourceFrom(const ipc::SetCaptureSourcePayload& payload)
{
    ConfiguredSource source;
    source.chosen = payload.mode == static_cast<std::uint32_t>(ipc::CaptureMode::ChosenApps);
    source.input = payload.mode == static_cast<std::uint32_t>(ipc::CaptureMode::InputDevice);
    if (!source.chosen) {
        return source;
    }
    // The sender's count is capped, so a count of 40 still reads at most 16 entries.
    const std::size_t count = std::min<std::size_t>(payload.count, ipc::kMaxPids);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t pid = payload.pids[i];
        if (pid == 0) {
            continue;
        }
        // A repeated pid stays twice in the list but has one gain: pid 7 at attenuation 0, then at
        // 500, gives pids 7, 7 and gain 0.5.
        source.pids.push_back(pid);
        source.gains[pid] = ipc::attenuationToGain(payload.attenuations[i]);
    }
    return source;
}

const char* configuredSourceName(const ConfiguredSource& source)
{
    if (source.input) {
        return "input";
    }
    return source.chosen ? "chosen" : "system";
}

} // namespace quavermint
