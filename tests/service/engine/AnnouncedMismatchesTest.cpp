/*
 * Checks that a key counts as new on its first sight only, and that the memory of seen keys keeps
 * to its limit by forgetting the oldest.
 */
#include "service/engine/AnnouncedMismatches.h"

#include <gtest/gtest.h>

namespace quavermint {
namespace {

TEST(AnnouncedMismatches, EachKeyIsAnnouncedOnce)
{
    AnnouncedMismatches announced;
    EXPECT_TRUE(announced.firstAnnouncement("1:1.2.0:Reaper"));
    EXPECT_FALSE(announced.firstAnnouncement("1:1.2.0:Reaper"));
    EXPECT_TRUE(announced.firstAnnouncement("1:1.2.0:Ableton Live")) << "another host";
    EXPECT_TRUE(announced.firstAnnouncement("1:1.1.0:Reaper")) << "another version";
    EXPECT_FALSE(announced.firstAnnouncement("1:1.2.0:Ableton Live"));
}

TEST(AnnouncedMismatches, StaysBoundedUnderAFloodOfKeys)
{
    AnnouncedMismatches announced(4);
    EXPECT_TRUE(announced.firstAnnouncement("keep-0"));
    for (int i = 1; i <= 100; ++i) {
        EXPECT_TRUE(announced.firstAnnouncement("flood-" + std::to_string(i)));
        EXPECT_LE(announced.size(), 4u);
    }
    // The newest keys are still remembered; the oldest was forgotten.
    EXPECT_FALSE(announced.firstAnnouncement("flood-100"));
    // With a limit of 4 the survivors are flood-97 to flood-100. Asking for a known key adds
    // nothing, so keep-0 is still forgotten below and counts as new again.
    EXPECT_FALSE(announced.firstAnnouncement("flood-97"));
    EXPECT_TRUE(announced.firstAnnouncement("keep-0"));
}

} // namespace
} // namespace quavermint
