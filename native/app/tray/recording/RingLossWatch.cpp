/*
 * Turns heartbeat readings, one per pass, into a latched verdict, looking up the ring's name only
 * during silence.
 */
#include "app/tray/recording/RingLossWatch.h"

namespace quavermint {

bool RingLossWatch::lost(std::uint32_t heartbeat, Clock::time_point now)
{
    if (isLost) {
        return true;
    }
    if (!lastHeartbeat || heartbeat != *lastHeartbeat) {
        // The first reading proves nothing; only a later change does: 7, then 8, sets seenBeating.
        seenBeating = seenBeating || lastHeartbeat.has_value();
        lastHeartbeat = heartbeat;
        changedAt = now;
        isQuiet = false;
        lastLook.reset();
        return false;
    }
    isQuiet = seenBeating && now - changedAt > kQuiet;
    if (!isQuiet || (lastLook && now - *lastLook < kLookInterval)) {
        return false;
    }
    lastLook = now;
    isLost = !stillPublished();
    return isLost;
}

} // namespace quavermint
