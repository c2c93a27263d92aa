#pragma once

// When a stopped take has read everything its capture wrote. After Stop the recording thread keeps
// reading and asks this, pass after pass, whether the take may close:
//   "daemon"     the service ended the capture and published its final write position; the take
//                has read up to it;
//   "local"      the capture goes on (for other clients, or the service has not stopped it yet); the
//                take has read up to the write position seen when Stop was pressed (known to be 0
//                when nothing had been written: the take closes at once);
//   "restarted"  a new capture reset the ring's positions: the take ends at the old capture's end
//                and never records the new one;
//   "timeout"    none of these within the drain's time-out (2001 ms): the take closes anyway.
//
// Plain data of the recording thread.

#include <cstdint>
#include <optional>

namespace quavermint {

enum class DrainEnd { daemon, local, restarted, timeout };

// "daemon", "local", "restarted", "timeout".
const char* drainEndName(DrainEnd end);

class TakeDrain final {
public:
    static constexpr std::int64_t kDefaultTimeoutMs = 2001;

    explicit TakeDrain(std::int64_t timeoutMs = kDefaultTimeoutMs) : timeoutMs(timeoutMs) {}

    // One check at `nowMs` (milliseconds on any clock; the first check starts the drain). `readPos`
    // is what the take has consumed, `finalPos` the ring's final write position (0 while the
    // capture runs), `localPos` the write position noted at Stop (nullopt when it could not be read),
    // `restarted` whether a new capture reset the positions since the drain began.
    std::optional<DrainEnd> check(std::int64_t nowMs, std::uint64_t readPos, std::uint64_t finalPos,
                                  std::optional<std::uint64_t> localPos, bool restarted);

    // Milliseconds since the first check (0 before it).
    std::int64_t elapsedMs(std::int64_t nowMs) const { return startMs ? nowMs - *startMs : 0; }
    std::int64_t timeout() const { return timeoutMs; }

private:
    std::int64_t timeoutMs;
    std::optional<std::int64_t> startMs;
};

} // namespace quavermint
