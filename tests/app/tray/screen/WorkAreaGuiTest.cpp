// The desktop's work area on an X server of its own (Xvfb with openbox): a bar that reserves the top
// 24 pixels (trayer with a strut) leaves them out of every display's area; without a bar the area is
// the whole display.
#include "app/tray/screen/WorkArea.h"

#include "app/tray/icon/Trayer.h"
#include "support/MessageLoop.h"
#include "support/TempDir.h"
#include "support/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <memory>

namespace quavermint::screen {
namespace {

using Rect = juce::Rectangle<int>;

class WorkAreaOnADesktop : public testing::Test {
protected:
    test::XvfbDisplay display;
    test::ScopedEnv displayEnv{"DISPLAY", display.name().c_str()};
    test::TempDir home{"qm-workarea"};
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
};

TEST_F(WorkAreaOnADesktop, WithoutABarItIsTheWholeDisplay) {
    ASSERT_TRUE(test::runMessagesUntil([] { return desktopWorkArea().has_value(); }))
        << "openbox publishes a work area";
    EXPECT_EQ(primaryWorkArea(), Rect(0, 0, 1280, 800));
    EXPECT_EQ(workAreaAt({600, 400}), Rect(0, 0, 1280, 800));
}

TEST_F(WorkAreaOnADesktop, ATopBarWithAStrutIsLeftOut) {
    const auto trayer = test::startTrayer(display, home.path());
    ASSERT_TRUE(test::runMessagesUntil([] { return desktopWorkArea() == Rect(0, 24, 1280, 776); }))
        << "work area " << desktopWorkArea().value_or(Rect()).toString();
    EXPECT_EQ(primaryWorkArea(), Rect(0, 24, 1280, 776));
    EXPECT_EQ(workAreaAt({1250, 10}), Rect(0, 24, 1280, 776)) << "also for a point inside the bar";
    EXPECT_EQ(workAreaAtOrPrimary({-500, -500}), Rect(0, 24, 1280, 776)) << "off every display: the primary's";
    EXPECT_FALSE(workAreaAt({-500, -500}).has_value());
}

} // namespace
} // namespace quavermint::screen
