#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quavermint {

// What a chosen-apps capture that runs without some of its applications tells the user in its
// "ok" reply: which ones (by pid) could not be tapped and will be missing from the recording.
std::string missingAppsText(const std::vector<std::uint32_t>& missingPids, std::size_t chosenCount);

} // namespace quavermint
