#pragma once

// The vocabulary of capture-permission verdicts of the menu-bar application's permission flow.

#include <cstdint>

namespace quavermint {

enum class AudioCapturePermission : std::int32_t {
    granted = 0,
    denied = 1,
    inconclusive = 2,
};

// "granted", "denied", or "inconclusive" for any other value. Static text, used in funnel-event
// names, crash-report tags and logs.
const char* describe(AudioCapturePermission permission);

} // namespace quavermint
