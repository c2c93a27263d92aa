#include "app/tray/panel/QuavermintLookAndFeel.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace quavermint::test {
namespace {

bool near(juce::Colour actual, juce::Colour expected, int tolerance = 6) {
    auto close = [tolerance](int a, int b) { return std::abs(a - b) <= tolerance; };
    return close(actual.getRed(), expected.getRed()) && close(actual.getGreen(), expected.getGreen()) &&
           close(actual.getBlue(), expected.getBlue());
}

class LookAndFeelTest : public testing::Test {
protected:
    ScopedEnv noDisplay{"DISPLAY", nullptr};
    juce::ScopedJuceInitialiser_GUI juce;
    QuavermintLookAndFeel look;
    juce::ToggleButton toggle{"Feedback Protection"};

    void SetUp() override {
        toggle.setLookAndFeel(&look);
        toggle.setSize(276, 26);
    }
    void TearDown() override { toggle.setLookAndFeel(nullptr); }

    juce::Image draw() { return toggle.createComponentSnapshot(toggle.getLocalBounds(), true, 1.0f); }
};

TEST_F(LookAndFeelTest, TogglesAreSwitchesWithTheTextOnTheLeft) {
    const int trackLeft = 276 - 44;
    toggle.setToggleState(true, juce::dontSendNotification);
    juce::Image image = draw();
    EXPECT_TRUE(near(image.getPixelAt(trackLeft + 5, 13), juce::Colour(0xff0a84ff))) << "the track, on";
    EXPECT_TRUE(near(image.getPixelAt(trackLeft + 29, 13), juce::Colours::white)) << "the thumb on the right";
    int lightPixels = 0;
    for (int x = 0; x < trackLeft - 4; ++x) {
        for (int y = 0; y < 26; ++y) {
            lightPixels += image.getPixelAt(x, y).getBrightness() > 0.6f ? 1 : 0;
        }
    }
    EXPECT_GT(lightPixels, 30) << "the text left of the switch";

    toggle.setToggleState(false, juce::dontSendNotification);
    image = draw();
    EXPECT_TRUE(near(image.getPixelAt(trackLeft + 34, 13), juce::Colour(0xff555555))) << "the track, off";
    EXPECT_TRUE(near(image.getPixelAt(trackLeft + 11, 13), juce::Colours::white)) << "the thumb on the left";
}

TEST_F(LookAndFeelTest, HoverAndPressChangeNothingDrawn) {
    const juce::Image plain = draw();
    juce::Image pressed(juce::Image::ARGB, 276, 26, true);
    juce::Graphics pressedGraphics(pressed);
    look.drawToggleButton(pressedGraphics, toggle, true, true);
    for (int x = 0; x < 276; x += 3) {
        for (int y = 0; y < 26; y += 3) {
            ASSERT_EQ(pressed.getPixelAt(x, y), plain.getPixelAt(x, y)) << x << "," << y;
        }
    }
}

TEST_F(LookAndFeelTest, SetsTheDarkColours) {
    EXPECT_EQ(look.findColour(juce::ResizableWindow::backgroundColourId), juce::Colour(0xff1e1e1e));
    EXPECT_EQ(look.findColour(juce::PopupMenu::backgroundColourId), juce::Colour(0xff2a2a2a));
    EXPECT_EQ(look.findColour(juce::PopupMenu::highlightedBackgroundColourId), juce::Colour(0xff0a84ff));
    EXPECT_EQ(look.findColour(juce::PopupMenu::highlightedTextColourId), juce::Colours::white);
    EXPECT_EQ(look.findColour(juce::ComboBox::outlineColourId), juce::Colour(0xff3a3a3a));
}

} // namespace
} // namespace quavermint::test
