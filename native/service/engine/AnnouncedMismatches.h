#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <unordered_set>

namespace quavermint {

// The version mismatches the service has already broadcast, one key per client type, version and
// host name. The keys come from clients, so the set is bounded: past `capacity` the oldest key is
// forgotten (a real installation never has that many distinct hosts and versions). Main thread
// only; lives as long as the handlers.
class AnnouncedMismatches final {
public:
    static constexpr std::size_t kDefaultCapacity = 1024;

    explicit AnnouncedMismatches(std::size_t capacity = kDefaultCapacity);

    // True the first time `key` is seen (it is remembered), false while it is remembered.
    bool firstAnnouncement(const std::string& key);
    std::size_t size() const { return keys.size(); }

private:
    std::size_t capacity;
    std::unordered_set<std::string> keys;
    std::deque<std::string> order; // oldest first, for eviction
};

} // namespace quavermint
