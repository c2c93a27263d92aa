#pragma once

#include <chrono>
#include <functional>

namespace quavermint {

// Where a filter with grace periods reads steady time. Empty means std::chrono::steady_clock;
// tests pass a clock they move by hand.
using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

} // namespace quavermint
