/*
 * Checks where the parts of an app row and of the input level row are placed for a given box.
 * Columns are measured from the right edge, so the tests compare right ends, and the fader takes
 * what is left between a fixed earliest start and those columns. The two layouts differ when space
 * runs out: an app row gives up its fader, while the level row keeps one of the shortest width.
 */
#include "app/picker/RowGeometry.h"

#include <gtest/gtest.h>

namespace quavermint::picker {
namespace {

struct RowWidthCase {
    const char* why;
    int width;
    bool hasFader;
    float faderLeft;
    float faderWidth;
};

class AppRowGeometry : public testing::TestWithParam<RowWidthCase> {};

TEST_P(AppRowGeometry, PlacesTheFaderFromTheRight) {
    const RowWidthCase& c = GetParam();
    const AppRowLayout layout = layoutAppRow(Box{6, 0, c.width, 38}, AppRowShape{false, true, 0});
    // Must be an assertion that stops the test, since the code below reads through the optional.
    ASSERT_EQ(layout.fader.has_value(), c.hasFader) << c.why;
    if (c.hasFader) {
        EXPECT_FLOAT_EQ(layout.fader->left, c.faderLeft) << c.why;
        EXPECT_FLOAT_EQ(layout.fader->width, c.faderWidth) << c.why;
        EXPECT_EQ(layout.gainLabel.x, static_cast<int>(layout.fader->right()) + 10) << c.why;
    }
}

// x = 6: content from 16 to 16 + width - 20; the fader ends 153 before it, starts at least at 150.
INSTANTIATE_TEST_SUITE_P(Cases, AppRowGeometry, testing::Values(
    RowWidthCase{"the picker's default width: the widest fader", 548, true, 213.0f, 178.0f},
    RowWidthCase{"a narrower row shortens the fader", 400, true, 150.0f, 93.0f},
    RowWidthCase{"74 px is the shortest fader", 381, true, 150.0f, 74.0f},
    RowWidthCase{"one pixel less and there is none", 380, false, 0.0f, 0.0f},
    RowWidthCase{"a tiny row", 10, false, 0.0f, 0.0f}));

TEST(AppRowGeometry, ColumnsFromTheRight) {
    // The box starts at y = 100, so an offset that ignored it would show: the 22 px icon in a 38
    // px row goes to 100 + 8, and the centre is at 119.
    const AppRowLayout layout = layoutAppRow(Box{6, 100, 548, 38}, AppRowShape{false, true, 0});
    const int right = 16 + 528;
    ASSERT_TRUE(layout.tick.has_value());
    EXPECT_EQ(layout.tick->x + layout.tick->width, right);
    EXPECT_EQ(layout.status.x + layout.status.width, right - 27);
    EXPECT_EQ(layout.status.width, 62);
    EXPECT_EQ(layout.icon, (Box{16, 108, 22, 22}));
    EXPECT_EQ(layout.name.x, 46);
    EXPECT_EQ(layout.name.x + layout.name.width, 213 - 10) << "the name ends 10 px before the fader";
    EXPECT_FLOAT_EQ(layout.centreY, 119.0f);
}

TEST(AppRowGeometry, APressGrabsTheFaderWithinSevenPixels) {
    const AppRowLayout layout = layoutAppRow(Box{6, 0, 548, 38}, AppRowShape{false, true, 0});
    EXPECT_TRUE(layout.grabsFader(213.0f - 5.0f)) << "5 px left of the left end";
    // The grab area reaches beyond the track, so positionAt has to clamp: x = 208 lies left of the
    // start at 213 and still gives 0, not a negative position.
    EXPECT_FLOAT_EQ(layout.fader->positionAt(213.0f - 5.0f), 0.0f) << "and starts at gain 0";
    EXPECT_TRUE(layout.grabsFader(391.0f + 7.0f));
    EXPECT_FALSE(layout.grabsFader(213.0f - 8.0f));
    EXPECT_FALSE(layout.grabsFader(391.0f + 8.0f));
}

TEST(AppRowGeometry, LockedAndBlockedRows) {
    const AppRowLayout locked = layoutAppRow(Box{6, 0, 548, 38}, AppRowShape{true, false, 0});
    EXPECT_FALSE(locked.tick.has_value());
    EXPECT_FALSE(locked.fader.has_value());
    EXPECT_EQ(locked.status.x + locked.status.width, 16 + 528) << "no tick box: the status column ends at the edge";

    // The last value asks for 200 px for the note. The column is cut to 150, and the name ends
    // exactly where it begins.
    const AppRowLayout blocked = layoutAppRow(Box{6, 0, 548, 38}, AppRowShape{false, false, 200});
    EXPECT_EQ(blocked.status.width, 150) << "the blocked note's column is at most 150 wide";
    EXPECT_EQ(blocked.name.x + blocked.name.width, blocked.status.x);
}

TEST(LevelRowGeometry, TheFaderAlwaysExists) {
    const LevelRowLayout wide = layoutLevelRow(Box{0, 0, 560, 40});
    EXPECT_FLOAT_EQ(wide.fader.width, 178.0f);
    // This equals 391, the right end of the fader in an app row at x = 6 and 548 wide, so the
    // faders of both kinds of row line up.
    EXPECT_FLOAT_EQ(wide.fader.right(), 16.0f + 528.0f - 153.0f);
    const LevelRowLayout narrow = layoutLevelRow(Box{0, 0, 200, 40});
    EXPECT_FLOAT_EQ(narrow.fader.width, 74.0f) << "clamped to the shortest fader";
    EXPECT_EQ(wide.title, (Box{14, 0, 140, 40}));
    EXPECT_EQ(wide.value.x, static_cast<int>(wide.fader.right()) + 10);
}

} // namespace
} // namespace quavermint::picker
