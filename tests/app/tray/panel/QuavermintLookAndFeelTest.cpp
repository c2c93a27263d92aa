/*
 * Draws a toggle, a menu and a choice box with the application's look and probes single pixels of
 * the result. Everything is rendered into images in memory at scale 1, so a component's own
 * coordinates are also the image's. Flat areas are compared with tight tolerances, while text is
 * judged by its brightest pixel or by a count of light ones, so the checks do not hang on exact
 * glyph shapes.
 */
#include "app/tray/panel/QuavermintLookAndFeel.h"
#include "support/MenuPicture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace quavermint::test {
namespace {

// Compares red, green and blue one by one and ignores alpha. The tolerance absorbs rounding and
// blending at smoothed edges.
bool near(juce::Colour actual, juce::Colour expected, int tolerance = 6) {
    auto close = [tolerance](int a, int b) { return std::abs(a - b) <= tolerance; };
    return close(actual.getRed(), expected.getRed()) && close(actual.getGreen(), expected.getGreen()) &&
           close(actual.getBlue(), expected.getBlue());
}

// `look` is declared before `toggle` so that it outlives it; TearDown() still detaches it first.
// The toggle has the size of the panel's switch row, 276 by 26.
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
    // The switch takes the last 44 pixels, so its track starts at 232. The thumb's centre is
    // probed at 29 from there when on and at 11 when off, and the bare track on the opposite side.
    const int trackLeft = 276 - 44;
    toggle.setToggleState(true, juce::dontSendNotification);
    juce::Image image = draw();
    EXPECT_TRUE(near(image.getPixelAt(trackLeft + 5, 13), juce::Colour(0xff0a84ff))) << "the track, on";
    EXPECT_TRUE(near(image.getPixelAt(trackLeft + 29, 13), juce::Colours::white)) << "the thumb on the right";
    int lightPixels = 0;
    // Stops 4 pixels short of the track so that no part of the switch is counted as text. Pixels
    // left undrawn are transparent black and do not count as light.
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
    // Calls the look directly with the highlighted and down flags both set, which avoids faking a
    // mouse. The target has the same size and clear background as the snapshot, so the two can be
    // compared exactly.
    look.drawToggleButton(pressedGraphics, toggle, true, true);
    for (int x = 0; x < 276; x += 3) {
        for (int y = 0; y < 26; y += 3) {
            ASSERT_EQ(pressed.getPixelAt(x, y), plain.getPixelAt(x, y)) << x << "," << y;
        }
    }
}

// The tray's menus and the settings' choice boxes as the look draws them.
TEST_F(LookAndFeelTest, MenusAndChoiceBoxesAreDark) {
    const auto menu = drawMenu(look, {juce::String("Settings..."), juce::String("Quit")}, 1);
    // Samples a row's background 6 pixels in from its right edge, away from the text, which starts
    // on the left.
    const auto ground = [&](std::size_t row) {
        return menu.image.getPixelAt(menu.rows[row].getRight() - 6, menu.rows[row].getCentreY());
    };
    EXPECT_TRUE(near(ground(0), juce::Colour(0xff2a2a2a), 2)) << "a dark grey menu";
    // Thin smoothed strokes may not reach the full text colour, hence a tolerance of 16 where the
    // flat ground allows only 2.
    EXPECT_TRUE(near(brightestIn(menu.image, menu.rows[0]), juce::Colour(0xffe0e0e0), 16)) << "light text";
    EXPECT_TRUE(near(ground(1), juce::Colour(0xff0a84ff), 2)) << "the hovered item in blue";
    EXPECT_TRUE(near(brightestIn(menu.image, menu.rows[1]), juce::Colours::white, 16)) << "white text on it";

    juce::ComboBox box;
    box.setLookAndFeel(&look);
    box.addItem("48 kHz", 1);
    box.setSelectedId(1, juce::dontSendNotification);
    box.setSize(160, 28);
    const juce::Image image = box.createComponentSnapshot(box.getLocalBounds(), true, 1.0f);
    // The image is already taken, so the look can be detached here, before the checks.
    box.setLookAndFeel(nullptr);
    EXPECT_TRUE(near(image.getPixelAt(0, 14), juce::Colour(0xff3a3a3a), 12)) << "the box's outline";
    // x = 100 lies right of the area searched for text below, which ends at 84, so only the fill
    // is seen.
    EXPECT_TRUE(near(image.getPixelAt(100, 4), juce::Colour(0xff2a2a2a), 2)) << "its dark fill";
    EXPECT_TRUE(near(brightestIn(image, {4, 4, 80, 20}), juce::Colour(0xffe0e0e0), 16)) << "its light text";
}

} // namespace
} // namespace quavermint::test
