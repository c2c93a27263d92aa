/*
 * Drives a SourceSection row without a display and checks what a user would see or cause: summary
 * text and colour, tooltip, cursor, painted pixels and clicks. The fixture sizes the row to 276 by
 * 32 and counts onClick calls in clicks. Tests feed state in through update(), setInput() and
 * setMissingApps(), then read it back through getters or from a snapshot of the painted row.
 * Opaque painted colours are matched through near(), colours from getters exactly.
 */
#include "app/picker/SourceSection.h"
#include "PickerGuiHarness.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace quavermint::test {
namespace {

class SourceSectionGui : public testing::Test {
protected:
    // Members are built in this order and destroyed in reverse, so DISPLAY is dealt with before
    // JUCE starts, and the row lives wholly within JUCE's lifetime.
    ScopedEnv noDisplay{"DISPLAY", nullptr};
    juce::ScopedJuceInitialiser_GUI juce;
    SourceSection row;
    int clicks = 0;

    void SetUp() override {
        row.setSize(276, 32);
        row.onClick = [this] { ++clicks; };
    }
};

TEST_F(SourceSectionGui, ShowsTheSummaryInItsColourWithTheTooltip) {
    row.update(true, false, {ChosenApp{"org.Music", "Music", 1.0f}, ChosenApp{"org.Safari", "Safari", 1.0f}});
    row.setInput(true, "USB Mic", true);
    EXPECT_EQ(row.getSummaryText(), "Music, Safari + USB Mic");
    EXPECT_EQ(row.getSummaryColour(), juce::Colour(0xffe0e0e0));
    EXPECT_EQ(row.getTooltip(), "Choose what Quavermint captures");
    EXPECT_EQ(row.getMouseCursor(), juce::MouseCursor(juce::MouseCursor::PointingHandCursor));

    // Both apps stay chosen and the input stays on, yet one missing app replaces the whole
    // summary.
    row.setMissingApps({"Music"});
    EXPECT_EQ(row.getSummaryText(), "Music isn't running");
    EXPECT_EQ(row.getSummaryColour(), juce::Colour(0xffd9a441));
}

TEST_F(SourceSectionGui, ALockedRowIgnoresClicksAndDrawsNoChevron) {
    row.update(false, true, {});
    EXPECT_EQ(row.getSummaryText(), juce::String::fromUTF8("All apps \xc2\xb7 locked"));
    EXPECT_EQ(row.getTooltip(), "Locked while recording");
    EXPECT_EQ(row.getMouseCursor(), juce::MouseCursor(juce::MouseCursor::NormalCursor));
    click(row, {100.0f, 16.0f});
    EXPECT_EQ(clicks, 0);

    // Samples x = 264 at half the row's height. The same pixel is read locked and unlocked, so the
    // locked check cannot pass just by looking in the wrong place.
    const int chevronX = 276 - 12;
    const juce::Image locked = snapshot(row);
    EXPECT_FALSE(near(locked.getPixelAt(chevronX, 16), juce::Colour(0xff0a84ff), 60));
    row.update(false, false, {});
    const juce::Image open = snapshot(row);
    EXPECT_TRUE(near(open.getPixelAt(chevronX, 16), juce::Colour(0xff0a84ff), 60)) << "the chevron's tip";
    click(row, {100.0f, 16.0f});
    EXPECT_EQ(clicks, 1);
}

TEST_F(SourceSectionGui, StylesSetFontsFillAndHeight) {
    EXPECT_FLOAT_EQ(row.getCaption().getFont().getHeight(), 14.5f) << "a new row has its default style's fonts";
    EXPECT_EQ(row.preferredHeight(), 32);
    row.update(false, false, {});
    EXPECT_TRUE(near(snapshot(row).getPixelAt(30, 3), juce::Colour(0xff2c2c2e), 2)) << "the default style is filled";

    row.setStyle(SourceSection::Style::compact);
    EXPECT_EQ(row.preferredHeight(), 26);
    EXPECT_FLOAT_EQ(row.getCaption().getFont().getHeight(), 12.0f);
    EXPECT_FLOAT_EQ(row.getSummaryLabel().getFont().getHeight(), 11.5f);
    EXPECT_EQ(snapshot(row).getPixelAt(30, 3).getAlpha(), 0) << "the compact style has no fill until hovered";
    // There is no real pointer here, so the hover state is entered by calling the handler
    // directly.
    row.mouseEnter(mouseAt(row, {10.0f, 10.0f}));
    EXPECT_TRUE(near(snapshot(row).getPixelAt(30, 3), juce::Colour(0xff303033), 2));
}

TEST_F(SourceSectionGui, UnchangedInputAndMissingAppsDoNotRebuild) {
    row.update(false, false, {});
    row.setInput(false, "", false);
    row.setMissingApps({});
    EXPECT_EQ(row.getSummaryText(), "All apps");
    // A rebuild would show the text update() leaves; changing it behind the row's back proves none ran.
    const_cast<juce::Label&>(row.getSummaryLabel()).setText("marker", juce::dontSendNotification);
    row.setInput(false, "", false);
    row.setMissingApps({});
    EXPECT_EQ(row.getSummaryText(), "marker");
}

} // namespace
} // namespace quavermint::test
