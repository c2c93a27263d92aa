// What of a display the desktop's work area leaves to windows: plain rectangles.
#include "app/tray/screen/WorkArea.h"

#include <gtest/gtest.h>

namespace quavermint::screen {
namespace {

using Rect = juce::Rectangle<int>;

TEST(WorkAreaWithin, TheDisplayLessWhatTheDesktopLeavesOut) {
    const Rect left(0, 0, 1280, 800);
    const Rect right(1280, 0, 1024, 768);
    EXPECT_EQ(workAreaWithin(left, Rect(0, 24, 2304, 776)), Rect(0, 24, 1280, 776));
    EXPECT_EQ(workAreaWithin(right, Rect(0, 24, 2304, 776)), Rect(1280, 24, 1024, 744));
    EXPECT_EQ(workAreaWithin(right, Rect(0, 24, 1280, 776)), right) << "an area of another display only";
    EXPECT_EQ(workAreaWithin(left, std::nullopt), left);
}

} // namespace
} // namespace quavermint::screen
