/*
 * Builds the user's warning about chosen apps left out of a recording, with their pids joined by
 * commas.
 */
#include "service/engine/MissingAppsText.h"

#include <fmt/format.h>

namespace quavermint {

std::string missingAppsText(const std::vector<std::uint32_t>& missingPids, std::size_t chosenCount)
{
    // Clamped at zero because the unsigned subtraction would wrap; 3 chosen with 1 missing gives
    // 2.
    const std::size_t recorded = chosenCount > missingPids.size() ? chosenCount - missingPids.size() : 0;
    return fmt::format("Recording {} of {} chosen app(s) - {} could not be tapped and will be MISSING from this "
                       "recording (PID {})",
                       recorded, chosenCount, missingPids.size(), fmt::join(missingPids, ", "));
}

} // namespace quavermint
