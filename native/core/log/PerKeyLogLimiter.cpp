/*
 * Decides per key whether a log line may be written now or the event is only counted. note records
 * one event, while flush reports counts still held once their interval is over and then forgets
 * idle keys.
 */
#include "core/log/PerKeyLogLimiter.h"

#include <algorithm>

namespace quavermint {

PerKeyLogLimiter::PerKeyLogLimiter(Clock::duration interval, std::size_t maxKeys)
    : interval(interval), maxKeys(std::max<std::size_t>(maxKeys, 1)) {
    // One more than maxKeys, for the shared kOtherKeys entry that note adds once the table is
    // full.
    entries.reserve(this->maxKeys + 1);
}

PerKeyLogLimiter::Entry* PerKeyLogLimiter::find(std::int64_t key) {
    const auto it = std::find_if(entries.begin(), entries.end(), [key](const Entry& e) { return e.key == key; });
    return it == entries.end() ? nullptr : &*it;
}

PerKeyLogLimiter::Verdict PerKeyLogLimiter::note(std::int64_t key, Clock::time_point now) {
    Entry* entry = find(key);
    if (entry == nullptr && entries.size() >= maxKeys) {
        key = kOtherKeys; // the table is full: count the rest together
        entry = find(key);
    }
    if (entry == nullptr) {
        entries.push_back(Entry{key, now, 0});
        return {true, key, 0};
    }
    // Held-back events leave lastLine alone. With an interval of 10 s and events at 0, 3, 7 and 12
    // s, those at 0 and 12 get a line, the latter with heldBack 2.
    if (now - entry->lastLine >= interval) {
        const std::uint64_t heldBack = entry->heldBack;
        entry->lastLine = now;
        entry->heldBack = 0;
        return {true, key, heldBack};
    }
    ++entry->heldBack;
    return {false, key, entry->heldBack};
}

void PerKeyLogLimiter::flush(Clock::time_point now,
                             const std::function<void(std::int64_t, std::uint64_t)>& report) {
    for (Entry& entry : entries) {
        if (entry.heldBack > 0 && now - entry.lastLine >= interval) {
            report(entry.key, entry.heldBack);
            entry.lastLine = now;
            entry.heldBack = 0;
        }
    }
    // Forgetting such a key loses nothing, as its next event would be due a line either way, and
    // it makes room for new keys.
    std::erase_if(entries, [&](const Entry& e) { return e.heldBack == 0 && now - e.lastLine >= interval; });
}

} // namespace quavermint
