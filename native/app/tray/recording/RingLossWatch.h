#pragma once

// Tells a take's recording thread when the service that wrote its ring is gone for good, so that the
// take ends instead of waiting on a ring nobody writes any more. A ring is lost when its heartbeat
// (the service beats once a second) has been still for longer than kQuiet and its name now leads to
// another object (a restarted service made a new ring) or to none. A paused service keeps its ring
// published: its take waits on the same ring and goes on when the service does.
//
// A ring never seen beating is not judged: its writer cannot be told dead from not yet started.
//
// Plain data of the recording thread; time comes from the caller.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace quavermint {

class RingLossWatch final {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kQuiet{1500};
    // How often a quiet ring's name is looked at.
    static constexpr std::chrono::milliseconds kLookInterval{500};

    // `stillPublished` answers whether the ring's name still leads to the object the take maps.
    explicit RingLossWatch(std::function<bool()> stillPublished) : stillPublished(std::move(stillPublished)) {}

    // Once per pass with the heartbeat read now. True once the ring is lost (and from then on).
    bool lost(std::uint32_t heartbeat, Clock::time_point now);

    // The heartbeat has been still for longer than kQuiet.
    bool quiet() const { return isQuiet; }

private:
    std::function<bool()> stillPublished;
    std::optional<std::uint32_t> lastHeartbeat;
    Clock::time_point changedAt{};
    bool seenBeating = false;
    bool isQuiet = false;
    std::optional<Clock::time_point> lastLook;
    bool isLost = false;
};

} // namespace quavermint
