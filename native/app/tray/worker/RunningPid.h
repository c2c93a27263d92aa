#pragma once

// Turns a chosen application's key into the process the service should capture.
#include "platform/apps/AudioApp.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quavermint {

// The pid of the first listed application whose bundle id equals `key` exactly and that has a
// process; nullopt when none runs. One pid per key, even when the application runs twice.
std::optional<std::uint32_t> runningPidOf(const std::vector<AudioApp>& apps, const std::string& key);

} // namespace quavermint
