#pragma once

// Passes an event at most once per interval for each throttle key. Behind
// sentry::captureFunnelEventThrottled, which keeps one per process; tests drive it with their own times.
//
// Any thread; the mutex is held only while the table is read and updated. Entries older than their own
// interval are dropped on every call, so the table holds only keys that are still being held back.
#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace quavermint::sentry {

class FunnelThrottle final {
public:
    using Clock = std::chrono::steady_clock;

    // True when `key` last passed at least `intervalSeconds` before `now` (or never): `now` is then
    // stored as its time. False: nothing changes for the key.
    bool pass(const std::string& key, int intervalSeconds, Clock::time_point now);

    // Number of keys currently held back.
    size_t size() const;

private:
    struct Entry {
        Clock::time_point sent;
        Clock::duration interval;
    };
    void dropExpiredLocked(Clock::time_point now);

    mutable std::mutex mutex_; // guards lastSent_
    std::map<std::string, Entry> lastSent_;
};

} // namespace quavermint::sentry
