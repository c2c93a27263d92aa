/*
 * Checks the arithmetic that places the panel's footer and the panel window itself. The functions
 * under test take plain rectangles and return rectangles or points, so neither JUCE's GUI nor a
 * display is started. Opening the picker and closing it again are mirror moves: both keep the
 * right edge, then clamp to the work area and, when an icon is given, stay clear of it.
 */
#include "app/tray/panel/PanelGeometry.h"

#include <gtest/gtest.h>

namespace quavermint::tray {
namespace {

using Rect = juce::Rectangle<int>;

// The links fill the width between two 12 pixel margins: 170 + a gap of 14 + 92 = 276. Both
// right-hand items end at 288, and the lower row ends 10 above the panel's bottom.
TEST(PanelFooter, AtThePanelsWidthTheLinksSplit170And92) {
    const auto footer = footerLayout(300, 360);
    EXPECT_EQ(footer.supportLink, Rect(12, 308, 170, 18));
    EXPECT_EQ(footer.guidesLink, Rect(196, 308, 92, 18));
    EXPECT_EQ(footer.versionLabel, Rect(12, 330, 54, 20));
    EXPECT_EQ(footer.quitButton, Rect(248, 330, 40, 20));
}

TEST(PanelFooter, ATinyPanelGetsNoNegativeSizes) {
    // A width of 24 is just the two margins, leaving nothing between them, and a height of 10 is
    // less than either row. Plain subtraction from such sizes would go negative.
    for (const auto& [width, height] : {std::pair{0, 0}, std::pair{24, 10}, std::pair{40, 60}}) {
        const auto footer = footerLayout(width, height);
        for (const auto& r : {footer.supportLink, footer.guidesLink, footer.versionLabel, footer.quitButton}) {
            EXPECT_GE(r.getWidth(), 0) << width << "x" << height;
            EXPECT_GE(r.getHeight(), 0) << width << "x" << height;
            EXPECT_LE(r.getBottom(), std::max(height, 0)) << width << "x" << height;
        }
    }
}

// Where the panel goes when the picker opens and when it closes again.
struct MoveCase {
    const char* why;
    Rect old;
    // The work area of the display that holds the panel; empty when no display does, and then
    // nothing is clamped.
    std::optional<Rect> area;
    juce::Point<int> expected;
};

class PickerOpenMove : public testing::TestWithParam<MoveCase> {};

TEST_P(PickerOpenMove, KeepsTheRightEdgeAndTopInsideTheWorkArea) {
    const auto& c = GetParam();
    EXPECT_EQ(pickerOpenPosition(c.old, c.area), c.expected) << c.why;
}

// The expected points follow from a picker of 600 by 640. From a right edge at 1200 it starts at x
// = 600; from one at 400 it would start at -200 and is pushed to 0. With the area's bottom at 800
// the top can be at most 160. When it cannot fit at all, the top-left wins over the right and
// bottom edges.
INSTANTIATE_TEST_SUITE_P(Cases, PickerOpenMove, testing::Values(
    MoveCase{"room to the left", {900, 30, 300, 360}, Rect(0, 24, 1280, 776), {600, 30}},
    MoveCase{"near the left edge: pushed right", {100, 30, 300, 360}, Rect(0, 24, 1280, 776), {0, 30}},
    MoveCase{"low on the screen: pushed up", {900, 400, 300, 360}, Rect(0, 24, 1280, 776), {600, 160}},
    MoveCase{"no display holds it: unclamped", {100, 30, 300, 360}, std::nullopt, {-200, 30}},
    MoveCase{"a screen smaller than the picker keeps its top-left", {100, 30, 300, 360}, Rect(0, 0, 500, 500),
             {0, 0}}));

TEST(PanelMove, ClosingReturnsToTheSavedPlaceElseKeepsTheBottomRight) {
    const Rect screen(0, 24, 1280, 776);
    EXPECT_EQ(closedPosition({600, 30, 600, 640}, {300, 360}, juce::Point<int>(900, 30), screen),
              juce::Point<int>(900, 30));
    // The old bottom is 390, so a height of 392 would put the top at -2, which is clamped to the
    // area's top, 24. In the next case the bottom is 660 and 660 - 392 = 268 needs no clamp.
    EXPECT_EQ(closedPosition({900, 30, 300, 360}, {300, 392}, std::nullopt, screen), juce::Point<int>(900, 24))
        << "growing upwards stops at the user area's top";
    EXPECT_EQ(closedPosition({900, 300, 300, 360}, {300, 392}, std::nullopt, screen), juce::Point<int>(900, 268));
}

// A bar that reserves no work area: the panel that dropped from its icon grows without covering it.
TEST(PanelMove, AGrowingPanelNeverCoversTheIconItDroppedFrom) {
    const Rect screen(0, 0, 1280, 800);
    const Rect icon(1200, 1, 22, 22);
    // The old bottom of 317 less 480 gives -163, clamped to 0, which would lie over the icon. The
    // icon ends at 23, and four more pixels give 27.
    EXPECT_EQ(closedPosition({980, 27, 300, 290}, {300, 480}, std::nullopt, screen, icon), juce::Point<int>(980, 27))
        << "keeping the bottom-right would climb over the icon: it stays four pixels below it";
    EXPECT_EQ(pickerOpenPosition({980, 27, 300, 480}, screen, icon), juce::Point<int>(680, 27));
    EXPECT_EQ(closedPosition({980, 27, 300, 290}, {300, 480}, std::nullopt, screen, std::nullopt),
              juce::Point<int>(980, 0))
        << "no icon to keep clear of";
}

} // namespace
} // namespace quavermint::tray
