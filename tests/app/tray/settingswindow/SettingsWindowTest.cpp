// The settings window's frame: its own title bar, the close dot, no resizing. Drawn in-process,
// off the desktop.
#include "app/tray/settingswindow/SettingsWindow.h"
#include "SettingsGuiFixture.h"

namespace quavermint::test {
namespace {

class SettingsWindowTest : public SettingsGuiFixture {
protected:
    SettingsWindow window{false};

    void SetUp() override {
        makeSection();
        // The window does not own the section, which stays with the fixture, and true makes the
        // window take its size from it. The window is a member of this derived class, so it is
        // destroyed before the fixture's destructor frees the section.
        window.setContentNonOwned(section.get(), true);
    }
    juce::Rectangle<int> titleBar() { return window.getTitleBarArea(); }
};

TEST_F(SettingsWindowTest, TheTitleBarIsThirtyHighWithTheCloseDotAndTwoGreyDotsInARow) {
    EXPECT_EQ(window.getName(), "Quavermint Settings");
    EXPECT_EQ(window.getTitleBarHeight(), 30);
    EXPECT_FALSE(window.isUsingNativeTitleBar());
    const auto bar = titleBar();
    auto* close = window.getCloseButton();
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->getName(), "close");
    // Measured from the title bar area, so the check holds whatever border surrounds the window.
    // The dot is 13 wide, which puts its centre at 11 + 6 = 17 from the left, the x used for the
    // pixel below.
    EXPECT_EQ(close->getBounds(), juce::Rectangle<int>(bar.getX() + 11, bar.getY() + 8, 13, 13));
    EXPECT_EQ(window.getMinimiseButton(), nullptr);
    EXPECT_EQ(window.getMaximiseButton(), nullptr);
    EXPECT_EQ(window.getContentComponent()->getBounds().getTopLeft().y, bar.getBottom());

    const auto image = snapshot(window);
    writePng(image, "settings-window.png");
    EXPECT_TRUE(faceFits("settings window", window));
    // The middle row of the 13-high dots, 14 below the top of the bar. The centres follow at 17,
    // 37 and 57, and 70 is already clear of the third dot.
    const int y = bar.getY() + 8 + 6;
    EXPECT_TRUE(near(image.getPixelAt(bar.getX() + 17, y), juce::Colour(0xffff5f57), 16)) << "close dot";
    EXPECT_TRUE(near(image.getPixelAt(bar.getX() + 37, y), juce::Colour(0xff3a3a3c), 6)) << "first grey dot";
    EXPECT_TRUE(near(image.getPixelAt(bar.getX() + 57, y), juce::Colour(0xff3a3a3c), 6)) << "second grey dot";
    EXPECT_TRUE(near(image.getPixelAt(bar.getX() + 70, y), juce::Colour(0xff1e1e1e), 6)) << "bar fill";
    EXPECT_TRUE(near(image.getPixelAt(bar.getX() + 200, bar.getBottom() - 1), juce::Colour(0xff3a3a3a), 6))
        << "bottom line";
    // Glyph shapes depend on the fonts installed, so the test looks for some bright pixels in the
    // middle 140 of the bar and not for exact ones.
    int bright = 0;
    for (int x = bar.getCentreX() - 70; x < bar.getCentreX() + 70; ++x) {
        bright += image.getPixelAt(x, bar.getCentreY()).getBrightness() > 0.6f ? 1 : 0;
    }
    EXPECT_GT(bright, 5) << "the centred title";
}

TEST_F(SettingsWindowTest, TheWindowCannotBeResized) {
    EXPECT_FALSE(window.isResizable());
}

TEST_F(SettingsWindowTest, TheCloseDotCallsOnCloseAndUnboundLeavesTheWindow) {
    // Calling an empty std::function throws, so this passes only if the window checks onClose
    // before it calls it.
    window.closeButtonPressed(); // unbound: nothing
    int closes = 0;
    window.onClose = [&] { ++closes; };
    auto* close = window.getCloseButton();
    close->setEnabled(true); // an inactive window greys its title-bar buttons; the one in front has them on
    close->triggerClick();
    runPostedMessages();
    EXPECT_EQ(closes, 1);
}

TEST_F(SettingsWindowTest, HoveringShowsTheCrossAndPressingDarkensTheDot) {
    // Painted on its own, without a window or a mouse, so the hover and pressed looks can be
    // chosen through the two flags.
    SettingsWindow::TitleBarLookAndFeel::CloseDot dot;
    dot.setSize(13, 13);
    const auto paintWith = [&](bool highlighted, bool down) {
        // The image starts out transparent, so what is sampled comes from paintButton alone.
        juce::Image image(juce::Image::ARGB, 13, 13, true);
        juce::Graphics g(image);
        dot.paintButton(g, highlighted, down);
        return image;
    };
    const auto plain = paintWith(false, false);
    const auto hovered = paintWith(true, false);
    const auto pressed = paintWith(false, true);
    EXPECT_TRUE(near(plain.getPixelAt(6, 6), juce::Colour(0xffff5f57), 6));
    // (6, 6) is the centre of the 13 by 13 dot, where the strokes of the cross meet. (6, 2),
    // sampled next, lies on the disc above them and has to keep its colour.
    EXPECT_LT(hovered.getPixelAt(6, 6).getBrightness(), plain.getPixelAt(6, 6).getBrightness() - 0.2f) << "the cross";
    EXPECT_TRUE(near(hovered.getPixelAt(6, 2), juce::Colour(0xffff5f57), 10)) << "the cross stays inside";
    EXPECT_TRUE(near(pressed.getPixelAt(6, 3), juce::Colour(0xffff5f57).darker(0.2f), 6)) << "pressed is darker";
}

} // namespace
} // namespace quavermint::test
