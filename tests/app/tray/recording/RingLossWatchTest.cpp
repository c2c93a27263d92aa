/*
 * Plays scripted heartbeats and times to a loss watch and checks when it calls the ring lost. Each
 * table case runs its steps in order against one watch, so a verdict rests on the steps before it.
 * Times are offsets handed in by the test, so nothing sleeps.
 */
#include "app/tray/recording/RingLossWatch.h"

#include <gtest/gtest.h>

#include <vector>

namespace quavermint {
namespace {

using namespace std::chrono_literals;
using Clock = RingLossWatch::Clock;

// A watch on a scripted ring: beats and looks at the name are the test's.
struct WatchedRing {
    bool published = true;
    int looks = 0;
    Clock::time_point start = Clock::now();
    // The callback holds this object's address, so a WatchedRing must stay where it was built. The
    // fields it uses are declared first and so exist before the watch does.
    RingLossWatch watch{[this] {
        ++looks;
        return published;
    }};

    bool at(std::chrono::milliseconds when, std::uint32_t heartbeat) { return watch.lost(heartbeat, start + when); }
};

struct Step {
    std::chrono::milliseconds when;
    std::uint32_t heartbeat;
    bool published;
    bool lost;
};

struct LossCase {
    const char* why;
    std::vector<Step> steps;
};

class RingLossTable : public testing::TestWithParam<LossCase> {};

TEST_P(RingLossTable, JudgesTheRingStepByStep)
{
    const LossCase& c = GetParam();
    WatchedRing ring;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        // Set before the beat is judged, because the watch may ask for it during that call.
        ring.published = step.published;
        EXPECT_EQ(ring.at(step.when, step.heartbeat), step.lost) << c.why << ", step " << i;
    }
}

// Quiet time runs from the last new heartbeat and must exceed 1500 ms. A beat at 6100 ms makes
// 7500 ms only 1400 ms quiet, but 7700 ms is 1600 ms and lost.
INSTANTIATE_TEST_SUITE_P(Cases, RingLossTable, testing::Values(
    LossCase{"a beating ring is never lost, whatever its name leads to",
             {{0ms, 1, true, false}, {1000ms, 2, false, false}, {2000ms, 3, false, false}, {3000ms, 4, false, false}}},
    LossCase{"a quiet ring still published is a paused service: the take waits",
             {{0ms, 1, true, false}, {1000ms, 2, true, false}, {2600ms, 2, true, false}, {8000ms, 2, true, false}}},
    LossCase{"quiet and replaced: lost",
             {{0ms, 1, true, false}, {1000ms, 2, true, false}, {2600ms, 2, false, true}}},
    LossCase{"replaced but not yet quiet for a beat and a half: not yet",
             {{0ms, 1, true, false}, {1000ms, 2, false, false}, {2500ms, 2, false, false}, {2501ms, 2, false, true}}},
    LossCase{"a ring never seen beating is not judged",
             {{0ms, 7, false, false}, {5000ms, 7, false, false}, {60000ms, 7, false, false}}},
    LossCase{"a heartbeat back after a pause starts the quiet time again",
             {{0ms, 1, true, false}, {1000ms, 2, true, false}, {6000ms, 2, true, false}, {6100ms, 3, false, false},
              {7500ms, 3, false, false}, {7700ms, 3, false, true}}},
    LossCase{"once lost, always lost",
             {{0ms, 1, true, false}, {1000ms, 2, true, false}, {3000ms, 2, false, true}, {3100ms, 3, true, true}}}));

TEST(RingLossWatch, LooksAtTheNameOfAQuietRingTwiceASecondAtMost)
{
    WatchedRing ring;
    ring.at(0ms, 1);
    ring.at(1000ms, 2);
    // The loop ends just before a fourth look would fall due at 4005 ms.
    for (auto when = 1000ms; when <= 4000ms; when += 5ms) {
        EXPECT_FALSE(ring.at(when, 2));
    }
    // Quiet from 2501 ms: looks at 2505, 3005 and 3505 ms.
    EXPECT_EQ(ring.looks, 3);
    EXPECT_TRUE(ring.watch.quiet());
}

} // namespace
} // namespace quavermint
