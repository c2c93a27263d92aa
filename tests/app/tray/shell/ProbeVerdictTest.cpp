/*
 * Checks how judgeProbe() turns one probe observation into a funnel event and its tags, and which
 * level values isSignal() accepts as a signal. Both are called with plain values, so no audio
 * device is involved.
 */
#include "app/tray/shell/ProbeVerdict.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quavermint {
namespace {

TEST(ProbeVerdictTest, VerdictAndTagsFollowSignalAndFrames)
{
    // A signal alone is enough for granted, even when the count stays at 100. Without one, a rise
    // from 100 to 900 means denied, while an equal or falling count is inconclusive. The second
    // flag yields "passive" only together with a signal.
    const struct {
        ProbeObservation seen;
        const char* event;
        const char* probe;
        const char* frames;
    } cases[] = {
        {{true, true, 100, 900}, "funnel.permission.granted", "passive", "flowing"},
        {{true, false, 100, 900}, "funnel.permission.granted", "tone", "flowing"},
        {{true, true, 100, 100}, "funnel.permission.granted", "passive", "none"},
        {{false, true, 100, 900}, "funnel.permission.denied", "tone", "flowing"},
        {{false, false, 100, 900}, "funnel.permission.denied", "tone", "flowing"},
        {{false, false, 100, 100}, "funnel.permission.inconclusive", "tone", "none"},
        {{false, true, 900, 100}, "funnel.permission.inconclusive", "tone", "none"},
    };
    for (const auto& c : cases) {
        const auto verdict = judgeProbe(c.seen);
        EXPECT_EQ(verdict.funnelEvent, c.event);
        // The vectors are compared element by element, so the order of the tags counts too.
        const std::vector<std::pair<std::string, std::string>> tags = {
            {"probe", c.probe}, {"frames", c.frames}, {"frames_flowed", std::string(c.frames) == "flowing" ? "yes" : "no"}};
        EXPECT_EQ(verdict.tags, tags) << c.event;
    }
}

TEST(ProbeVerdictTest, AnyNonZeroLevelOrNanIsASignal)
{
    EXPECT_FALSE(isSignal(0.0f, 0.0f, 0.0f, 0.0f));
    // Negative zero compares equal to zero, so it is still silence.
    EXPECT_FALSE(isSignal(-0.0f, 0.0f, 0.0f, 0.0f));
    EXPECT_TRUE(isSignal(1e-9f, 0.0f, 0.0f, 0.0f));
    EXPECT_TRUE(isSignal(0.0f, 0.0f, 0.0f, -0.5f));
    EXPECT_TRUE(isSignal(0.0f, std::nanf(""), 0.0f, 0.0f));
}

} // namespace
} // namespace quavermint
