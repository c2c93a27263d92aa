#include "platform/hal/HostTime.h"

#include <ctime>

namespace quavermint::hal {

namespace {
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

std::int64_t readClock(clockid_t clock) noexcept
{
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<std::int64_t>(now.tv_sec) * kNanosPerSecond + now.tv_nsec;
}
} // namespace

HostTime hostTimeNow() noexcept { return static_cast<HostTime>(readClock(CLOCK_MONOTONIC)); }

std::uint64_t hostTimeToUnix100ns(HostTime hostTime) noexcept
{
    // The host clock first, then the wall clock, as close together as two calls allow.
    const auto now = static_cast<std::int64_t>(hostTimeToNanos(hostTimeNow()));
    const std::int64_t wallNow = readClock(CLOCK_REALTIME);
    const std::int64_t wall = wallNow + static_cast<std::int64_t>(hostTimeToNanos(hostTime)) - now;
    if (wall < 1) {
        return 0;
    }
    return static_cast<std::uint64_t>(wall / 100);
}

} // namespace quavermint::hal
