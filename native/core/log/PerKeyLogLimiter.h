#pragma once

// Keeps what others can make us log small: counts occurrences of something (a refused peer, a
// closed connection) per key (a uid, a pid) and says when one line about them is due. The first
// occurrence of a key is logged at once; later ones are counted, and at most one line per interval
// and key reports how many were held back. The table holds at most `maxKeys` keys; keys beyond
// them are counted together under kOtherKeys.
//
// One owner thread (the loop that accepts the connections); nothing is locked. Time is passed in,
// so tests drive it without waiting.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace quavermint {

class PerKeyLogLimiter final {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::int64_t kOtherKeys = -1;

    struct Verdict {
        bool logNow = false;       // write a line about this occurrence now
        std::int64_t key = 0;      // the key to name: the one given, or kOtherKeys
        std::uint64_t heldBack = 0; // earlier occurrences of the key not logged yet (this one not counted)
    };

    PerKeyLogLimiter(Clock::duration interval, std::size_t maxKeys);

    // One occurrence. Allocates only when a key is seen for the first time (up to maxKeys).
    Verdict note(std::int64_t key, Clock::time_point now);

    // For every key with occurrences held back whose interval has passed: `report(key, count)`,
    // which then counts as its line. Keys quiet for a whole interval are forgotten.
    void flush(Clock::time_point now, const std::function<void(std::int64_t key, std::uint64_t count)>& report);

    std::size_t keyCount() const { return entries.size(); }

private:
    struct Entry {
        std::int64_t key;
        Clock::time_point lastLine;
        std::uint64_t heldBack;
    };

    Entry* find(std::int64_t key);

    const Clock::duration interval;
    const std::size_t maxKeys;
    std::vector<Entry> entries;
};

} // namespace quavermint
