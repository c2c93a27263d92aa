/*
 * Remembers when each key last passed and refuses it until its interval is over; every pass call
 * first sweeps out expired entries, all under one mutex.
 */
#include "core/telemetry/FunnelThrottle.h"

namespace quavermint::sentry {

bool FunnelThrottle::pass(const std::string& key, int intervalSeconds, Clock::time_point now) {
    const Clock::duration interval = std::chrono::seconds(intervalSeconds);
    std::lock_guard lock(mutex_);
    dropExpiredLocked(now);
    const auto found = lastSent_.find(key);
    // The sweep used the interval stored with the entry; this test uses the caller's, so a shorter
    // one passes sooner.
    if (found != lastSent_.end() && now - found->second.sent < interval) {
        return false;
    }
    lastSent_[key] = Entry{now, interval};
    return true;
}

size_t FunnelThrottle::size() const {
    std::lock_guard lock(mutex_);
    return lastSent_.size();
}

void FunnelThrottle::dropExpiredLocked(Clock::time_point now) {
    for (auto it = lastSent_.begin(); it != lastSent_.end();) {
        if (now - it->second.sent >= it->second.interval) {
            it = lastSent_.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace quavermint::sentry
