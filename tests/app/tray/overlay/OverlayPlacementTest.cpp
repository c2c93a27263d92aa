/*
 * Checks the two functions that place the overlay: one pulls a stored top-left point back until
 * the strip fits its display, the other works out the default place on the primary display.
 */
#include "app/tray/overlay/OverlayPlacement.h"

#include <gtest/gtest.h>

namespace quavermint::overlayplacement {
namespace {

struct RestoreCase {
    // Becomes part of the test's name, so only letters, digits and underscores will do.
    const char* name;
    juce::Point<int> stored;
    std::optional<juce::Rectangle<int>> area;
    juce::Point<int> expected;
};

class RestoredPosition : public testing::TestWithParam<RestoreCase> {};

TEST_P(RestoredPosition, KeepsTheOverlayInsideItsDisplay)
{
    const auto& c = GetParam();
    EXPECT_EQ(restored(c.stored, c.area, 360, 48), c.expected);
}

const juce::Rectangle<int> kSecondDisplay{1920, 0, 1280, 1024};

// The furthest corner is 1920 + 1280 - 360 = 2840 and 1024 - 48 = 976. In the 300 x 40 area that
// sum turns negative, so the near edge wins.
INSTANTIATE_TEST_SUITE_P(
    Cases, RestoredPosition,
    testing::Values(RestoreCase{"inside", {2000, 500}, kSecondDisplay, {2000, 500}},
                    RestoreCase{"pastTheRightAndBottomEdges", {3100, 1000}, kSecondDisplay, {2840, 976}},
                    RestoreCase{"onTheFarCorner", {3199, 1023}, kSecondDisplay, {2840, 976}},
                    RestoreCase{"largerThanTheAreaKeepsTheNearEdges", {10, 10}, juce::Rectangle<int>{0, 0, 300, 40},
                                {0, 0}},
                    RestoreCase{"noDisplayHoldsItKeepsThePoint", {5000, 5000}, std::nullopt, {5000, 5000}}),
    [](const testing::TestParamInfo<RestoreCase>& caseInfo) { return std::string(caseInfo.param.name); });

TEST(StandardPosition, CentredOnThePrimaryDisplayEightyAboveItsBottom)
{
    EXPECT_EQ(standard({0, 0, 1920, 1050}, 360), juce::Point<int>(780, 970));
    // 100 + (1001 - 360) / 2 = 420, dropping the half, and 30 + 700 - 80 = 650.
    EXPECT_EQ(standard({100, 30, 1001, 700}, 360), juce::Point<int>(420, 650)) << "integer halves, offset area";
}

} // namespace
} // namespace quavermint::overlayplacement
