// How often a flood of refusals may reach the log: the first of each key at once, then one line a
// minute per key with the number held back, with a bounded table.
#include "core/log/PerKeyLogLimiter.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace quavermint {
namespace {

using namespace std::chrono_literals;
using Clock = PerKeyLogLimiter::Clock;

class PerKeyLogLimiterTest : public testing::Test {
protected:
    std::vector<std::pair<std::int64_t, std::uint64_t>> flush() {
        std::vector<std::pair<std::int64_t, std::uint64_t>> lines;
        limiter.flush(now, [&](std::int64_t key, std::uint64_t count) { lines.emplace_back(key, count); });
        return lines;
    }

    // At most one line a minute per key, and room for three keys. Time is the hand-moved now, so
    // no test sleeps.
    PerKeyLogLimiter limiter{1min, 3};
    Clock::time_point now{1h};
};

TEST_F(PerKeyLogLimiterTest, AFloodOfOneKeyGivesOneLineAMinute) {
    int lines = 0;
    std::uint64_t reported = 0;
    // 100,000 occurrences over three minutes and a bit.
    for (int i = 0; i < 100'000; ++i) {
        const auto verdict = limiter.note(65534, now);
        if (verdict.logNow) {
            ++lines;
            // heldBack leaves out the call being logged, hence the + 1; the counts from flush()
            // stand for held-back calls alone and are added as they are.
            reported += verdict.heldBack + 1;
        }
        now += 2ms;
    }
    for (const auto& [key, count] : flush()) {
        EXPECT_EQ(key, 65534);
        reported += count;
        ++lines;
    }
    now += 1min;
    for (const auto& [key, count] : flush()) {
        reported += count;
        ++lines;
    }
    // 100,000 steps of 2 ms make 200 s: lines at about 0, 60, 120 and 180 s, and a fifth from the
    // last flush for the calls held back since.
    EXPECT_LE(lines, 5) << "200 s of flood: the first line, then one a minute";
    EXPECT_EQ(reported, 100'000u) << "every occurrence is counted in some line";
}

TEST_F(PerKeyLogLimiterTest, EachKeyHasItsOwnMinute) {
    EXPECT_TRUE(limiter.note(1, now).logNow);
    EXPECT_TRUE(limiter.note(2, now).logNow) << "another uid is news";
    EXPECT_FALSE(limiter.note(1, now + 10s).logNow);
    const auto later = limiter.note(1, now + 61s);
    EXPECT_TRUE(later.logNow);
    // Only the call at 10 s was held back; key 2 does not count here.
    EXPECT_EQ(later.heldBack, 1u);
}

TEST_F(PerKeyLogLimiterTest, FlushReportsWhatWasHeldBackOnceItsMinuteHasPassed) {
    limiter.note(7, now);
    limiter.note(7, now + 1s);
    limiter.note(7, now + 2s);
    now += 30s;
    EXPECT_TRUE(flush().empty()) << "not yet a minute since the first line";
    now += 31s;
    // Now 61 s after the first line; the calls at 1 s and 2 s were held back, so the count is 2.
    EXPECT_EQ(flush(), (std::vector<std::pair<std::int64_t, std::uint64_t>>{{7, 2}}));
    now += 1min;
    // This flush finds nothing held and drops the key, so it must come before keyCount() is
    // checked.
    EXPECT_TRUE(flush().empty()) << "nothing new: nothing to say";
    EXPECT_EQ(limiter.keyCount(), 0u) << "a quiet key is forgotten";
    EXPECT_TRUE(limiter.note(7, now).logNow) << "and logged at once when it comes back";
}

TEST_F(PerKeyLogLimiterTest, KeysBeyondTheTableAreCountedTogether) {
    for (std::int64_t key = 1; key <= 3; ++key) {
        EXPECT_TRUE(limiter.note(key, now).logNow);
    }
    const auto fourth = limiter.note(4, now);
    EXPECT_TRUE(fourth.logNow);
    EXPECT_EQ(fourth.key, PerKeyLogLimiter::kOtherKeys);
    const auto fifth = limiter.note(5, now);
    // Key 5 is new, yet it shares the minute that key 4 opened under kOtherKeys.
    EXPECT_FALSE(fifth.logNow);
    EXPECT_EQ(fifth.key, PerKeyLogLimiter::kOtherKeys);
    EXPECT_LE(limiter.keyCount(), 4u);
}

} // namespace
} // namespace quavermint
