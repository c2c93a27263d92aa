// A window kept inside an area and off the tray icon it dropped from: plain rectangles.
#include "app/tray/screen/ScreenFit.h"

#include <gtest/gtest.h>

namespace quavermint::screen {
namespace {

using Point = juce::Point<int>;
using Rect = juce::Rectangle<int>;

const Rect kScreen{0, 0, 1280, 800};
const Rect kTopIcon{1240, 1, 22, 22};    // in a bar along the top
const Rect kBottomIcon{1240, 777, 22, 22}; // in a bar along the bottom
const Rect kLeftIcon{1, 400, 22, 22};    // in a bar down the left edge

// An empty `area` sets no bounds and an empty `keepOut` means no icon to avoid. `expected` is just
// the top-left corner, because the window is moved and its size is not part of the answer.
struct FitCase {
    const char* why;
    Rect window;
    std::optional<Rect> area;
    std::optional<Rect> keepOut;
    Point expected;
};

class WindowFit : public testing::TestWithParam<FitCase> {};

TEST_P(WindowFit, StaysInsideTheAreaAndOffTheIcon) {
    const FitCase& c = GetParam();
    EXPECT_EQ(keptInsideAndClear(c.window, c.area, c.keepOut, kTrayIconGap), c.expected) << c.why;
}

// The expected corners put the gap at 4 pixels: the top icon ends at 1 + 22 = 23 and the window
// lands at 27, while above the bottom icon a 400-high window goes to 777 - 4 - 400 = 373. The gap
// matters once a window has to move off the icon: the one at 24 is a single pixel below it and
// stays.
INSTANTIATE_TEST_SUITE_P(Cases, WindowFit, testing::Values(
    FitCase{"inside and clear: unchanged", {900, 40, 300, 400}, kScreen, kTopIcon, {900, 40}},
    FitCase{"no area, no icon: unchanged", {-50, -60, 300, 400}, std::nullopt, std::nullopt, {-50, -60}},
    FitCase{"pulled inside from the right", {1100, 40, 300, 400}, kScreen, std::nullopt, {980, 40}},
    FitCase{"larger than the area: its left and top edges win", {100, 100, 400, 400}, Rect(0, 0, 200, 200),
            std::nullopt, {0, 0}},
    FitCase{"grown upwards over a top icon: goes below it", {980, 0, 300, 400}, kScreen, kTopIcon, {980, 27}},
    FitCase{"pushed up onto a bottom icon: goes above it", {980, 500, 300, 400}, kScreen, kBottomIcon, {980, 373}},
    FitCase{"a full-height window over a side icon: goes beside it", {0, 0, 300, 800}, kScreen, kLeftIcon,
            {27, 0}},
    FitCase{"already below the bar's work area: untouched", {980, 24, 300, 400}, Rect(0, 24, 1280, 776), kTopIcon,
            {980, 24}},
    FitCase{"nowhere clear inside the area: covers the icon least", {0, 0, 1280, 800}, kScreen, kTopIcon,
            {0, 0}}));

TEST(KeptInside, EachEdgeOfTheArea) {
    // The area runs from 100 to 600 across and from 50 to 450 down, so the corner of a 200 by 100
    // window can lie between (100, 50) and (400, 350).
    const Rect area(100, 50, 500, 400);
    EXPECT_EQ(keptInside({0, 0}, {200, 100}, area), Point(100, 50));
    EXPECT_EQ(keptInside({500, 400}, {200, 100}, area), Point(400, 350));
    EXPECT_EQ(keptInside({200, 100}, {200, 100}, area), Point(200, 100));
    EXPECT_EQ(keptInside({200, 100}, {200, 100}, std::nullopt), Point(200, 100));
}

} // namespace
} // namespace quavermint::screen
