/*
 * Feeds the throttle made-up time points through pass(), so that intervals of minutes and hours
 * are checked without sleeping. One test looks at the answers given per key, the other at how many
 * keys are still remembered.
 */
#include "core/telemetry/FunnelThrottle.h"

#include <gtest/gtest.h>

namespace quavermint::sentry {
namespace {

using namespace std::chrono_literals;

TEST(FunnelThrottle, PassesOncePerIntervalForEachKey) {
    FunnelThrottle throttle;
    const auto t0 = FunnelThrottle::Clock::time_point{} + 1000h;
    EXPECT_TRUE(throttle.pass("funnel.x|a", 300, t0));
    EXPECT_FALSE(throttle.pass("funnel.x|a", 300, t0 + 59s)) << "within a minute";
    EXPECT_TRUE(throttle.pass("funnel.x|b", 300, t0 + 59s)) << "another key";
    EXPECT_FALSE(throttle.pass("funnel.x|a", 300, t0 + 299s)) << "one second short";
    EXPECT_TRUE(throttle.pass("funnel.x|a", 300, t0 + 300s)) << "the interval has passed";
}

TEST(FunnelThrottle, ForgetsKeysOlderThanTheirInterval) {
    FunnelThrottle throttle;
    const auto t0 = FunnelThrottle::Clock::time_point{} + 1000h;
    for (int i = 0; i < 1000; ++i) {
        throttle.pass("funnel.y|" + std::to_string(i), 300, t0);
    }
    throttle.pass("funnel.z|long", 3600, t0);
    EXPECT_EQ(throttle.size(), 1001u);
    // At t0 + 300s the 1000 short keys have run out and are dropped, while the 3600-second key
    // stays: 1 plus the new one gives 2.
    EXPECT_TRUE(throttle.pass("funnel.y|new", 300, t0 + 300s));
    EXPECT_EQ(throttle.size(), 2u) << "only the hour-long key and the new one are still held back";
    EXPECT_FALSE(throttle.pass("funnel.z|long", 3600, t0 + 3599s));
}

} // namespace
} // namespace quavermint::sentry
