/*
 * Remembers a bounded number of keys; the set and the queue change together, so each key is in
 * both.
 */
#include "service/engine/AnnouncedMismatches.h"

namespace quavermint {

// At least one, because eviction needs a front element.
AnnouncedMismatches::AnnouncedMismatches(std::size_t capacity) : capacity(capacity == 0 ? 1 : capacity) {}

bool AnnouncedMismatches::firstAnnouncement(const std::string& key)
{
    if (keys.count(key) != 0) {
        return false;
    }
    if (keys.size() >= capacity) {
        keys.erase(order.front());
        order.pop_front();
    }
    keys.insert(key);
    order.push_back(key);
    return true;
}

} // namespace quavermint
