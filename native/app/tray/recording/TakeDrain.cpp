/*
 * Decides pass by pass whether a drain may close, timing itself from its first check.
 */
#include "app/tray/recording/TakeDrain.h"

namespace quavermint {

const char* drainEndName(DrainEnd end)
{
    switch (end) {
    case DrainEnd::daemon:
        return "daemon";
    case DrainEnd::local:
        return "local";
    case DrainEnd::restarted:
        return "restarted";
    case DrainEnd::timeout:
        break;
    }
    return "timeout";
}

std::optional<DrainEnd> TakeDrain::check(std::int64_t nowMs, std::uint64_t readPos, std::uint64_t finalPos,
                                         std::optional<std::uint64_t> localPos, bool restarted)
{
    if (!startMs) {
        startMs = nowMs;
    }
    // Tested first, since readPos can't be compared with positions a new capture has reset.
    if (restarted) {
        return DrainEnd::restarted;
    }
    // Once published, finalPos overrides localPos: at readPos 960 with localPos 960 and finalPos
    // 1440, the take reads on.
    if (finalPos != 0) {
        if (readPos >= finalPos) {
            return DrainEnd::daemon;
        }
    } else if (localPos && readPos >= *localPos) {
        return DrainEnd::local;
    }
    if (nowMs - *startMs >= timeoutMs) {
        return DrainEnd::timeout;
    }
    return std::nullopt;
}

} // namespace quavermint
