/*
 * Draws the editor's custom looks, its tooltip, its take menu and its mode icons into images in
 * memory and compares single pixels with the colours expected there. A widget test gives a real
 * JUCE button a look, changes its state or properties and takes a new snapshot after each change;
 * the other tests call the drawing code directly. The probed points follow from the layout's
 * numbers, so moving a shape by a few pixels means working them out again. The same images go to
 * keepSnapshot, which has no say in the result.
 */
#include "app/vst/editor/EditorLooks.h"
#include "app/vst/editor/ModeIcon.h"

#include "EditorGuiHarness.h"
#include "support/MenuPicture.h"

#include <gtest/gtest.h>

namespace quavermint {
namespace {

using test::near;
using test::snapshot;

class EditorLooks : public testing::Test {
protected:
    // Built before the test body and destroyed after it, so the components, fonts and images made
    // in a body live wholly while JUCE is up.
    juce::ScopedJuceInitialiser_GUI juce;
};

TEST_F(EditorLooks, RowSwitchDrawsTrackKnobAndText) {
    RowSwitchLnf look;
    juce::ToggleButton toggle("Show the key");
    toggle.setLookAndFeel(&look);
    toggle.setColour(juce::ToggleButton::textColourId, juce::Colour(0xffe0e0e0));
    // The size fixes the points below: the track's 266 + 34 reaches the right edge at 300, and (44
    // - 20) / 2 = 12 centres it in the height.
    toggle.setBounds(0, 0, 300, 44);

    const juce::Image off = snapshot(toggle);
    test::keepSnapshot(off, "row-switch-off");
    // Track (266, 12, 34, 20); the knob's centre at (266 + 3 + 7, 12 + 10) when off.
    EXPECT_TRUE(near(off.getPixelAt(290, 22), juce::Colour(RowSwitchLnf::kTrackOff), 2)) << "the grey track";
    EXPECT_TRUE(near(off.getPixelAt(276, 22), juce::Colours::white, 2)) << "the knob on the left";

    toggle.setToggleState(true, juce::dontSendNotification);
    const juce::Image on = snapshot(toggle);
    test::keepSnapshot(on, "row-switch-on");
    // When on, the knob's centre is at 266 + 34 - 3 - 7 = 290, the point that showed bare track
    // before. 272 is then left of the knob, whose radius of 7 reaches back only to 283.
    EXPECT_TRUE(near(on.getPixelAt(272, 22), juce::Colour(RowSwitchLnf::kTrackOn), 2)) << "the blue track";
    EXPECT_TRUE(near(on.getPixelAt(290, 22), juce::Colours::white, 2)) << "the knob on the right";

    // Without a hint the text is centred over the whole row; with one the two lines sit just above
    // and below the middle.
    auto inkRows = [](const juce::Image& image) {
        // Returns the rows that hold text as a half-open range: ink on rows 15 to 28 gives 15 to
        // 29. Only the first 200 columns count, which keeps the switch at 266 out of it. An image
        // without ink gives an empty range.
        juce::Range<int> rows;
        bool any = false;
        for (int y = 0; y < image.getHeight(); ++y) {
            for (int x = 0; x < 200; ++x) {
                if (image.getPixelAt(x, y).getAlpha() > 0x80) {
                    // The first inked row replaces the default range. A union with that default,
                    // which starts at 0, would pull the start of the result up to row 0.
                    rows = any ? rows.getUnionWith(juce::Range<int>(y, y + 1)) : juce::Range<int>(y, y + 1);
                    any = true;
                    break;
                }
            }
        }
        return rows;
    };
    const auto plain = inkRows(on);
    // 22 is half of the 44 px height; the tolerance of 3 allows for letters whose ink is not
    // symmetrical about the line's middle.
    EXPECT_NEAR((plain.getStart() + plain.getEnd()) / 2.0, 22.0, 3.0);
    toggle.getProperties().set("hint", "Shown beside the tempo after each take");
    const juce::Image hinted = snapshot(toggle);
    test::keepSnapshot(hinted, "row-switch-hint");
    const auto both = inkRows(hinted);
    EXPECT_LT(both.getStart(), 12);
    EXPECT_GT(both.getEnd(), 32);
    bool hintGrey = false;
    // Antialiasing leaves few pixels in the pure hint colour, so one close match anywhere along
    // row 31 is enough.
    for (int x = 0; x < 200 && !hintGrey; ++x) {
        hintGrey = near(hinted.getPixelAt(x, 31), juce::Colour(RowSwitchLnf::kHint), 12);
    }
    EXPECT_TRUE(hintGrey) << "the hint line is grey";
    // A component only points at its look, so the local look is detached before the two go out of
    // scope.
    toggle.setLookAndFeel(nullptr);
}

TEST_F(EditorLooks, SegmentTabShowsIconTitleAndSubtitle) {
    SegmentLnf look;
    juce::TextButton tab("Record");
    tab.setLookAndFeel(&look);
    tab.setClickingTogglesState(true);
    tab.getProperties().set("sub", "Record, then drag out");
    tab.getProperties().set("icon", "record");
    // 0xffe0655c does not fit a signed 32-bit int; the 64-bit cast keeps the colour positive
    // inside the property.
    tab.getProperties().set("iconColour", static_cast<juce::int64>(0xffe0655c));
    tab.setBounds(0, 0, 220, 48);

    tab.setToggleState(true, juce::dontSendNotification);
    const juce::Image selected = snapshot(tab);
    test::keepSnapshot(selected, "segment-tab-selected");
    EXPECT_TRUE(near(selected.getPixelAt(200, 5), juce::Colour(SegmentLnf::kSelectedFill), 2)) << "the selected fill";
    // The icon's 22 px square at (14, 13): its dot at the centre (25, 24).
    EXPECT_TRUE(near(selected.getPixelAt(25, 24), juce::Colour(0xffe0655c), 20)) << "the icon in its own colour";

    tab.setToggleState(false, juce::dontSendNotification);
    const juce::Image plain = snapshot(tab);
    test::keepSnapshot(plain, "segment-tab");
    EXPECT_EQ(plain.getPixelAt(200, 5).getAlpha(), 0) << "no fill when not selected or hovered";
    EXPECT_TRUE(near(plain.getPixelAt(25, 24), juce::Colour(SegmentLnf::kDimmed), 20)) << "a grey icon";

    tab.setEnabled(false);
    const juce::Image disabled = snapshot(tab);
    EXPECT_TRUE(near(disabled.getPixelAt(25, 24), juce::Colour(SegmentLnf::kDisabled), 20));

    // Narrower than 28 px: no room for text.
    tab.getProperties().remove("icon");
    tab.setEnabled(true);
    tab.setToggleState(true, juce::dontSendNotification);
    tab.setSize(26, 48);
    const juce::Image tiny = snapshot(tab);
    // Row 24 is the middle of the 48 px height, where text or an icon would leave ink. The icon
    // property is gone, so a pixel off the fill colour can only mean that something was still
    // drawn in the 26 px.
    for (int x = 2; x < 24; ++x) {
        EXPECT_TRUE(near(tiny.getPixelAt(x, 24), juce::Colour(SegmentLnf::kSelectedFill), 2)) << x;
    }
    tab.setLookAndFeel(nullptr);
}

TEST_F(EditorLooks, TooltipIsDarkTextOnALightBox) {
    TooltipLookAndFeel look;
    look.setColour(juce::TooltipWindow::backgroundColourId, juce::Colour(0xfff0f0f0));
    look.setColour(juce::TooltipWindow::textColourId, juce::Colour(0xff1a1a1a));
    look.setColour(juce::TooltipWindow::outlineColourId, juce::Colour(0xff888888));
    juce::Image image(juce::Image::ARGB, 200, 40, true);
    {
        // The inner scope ends the Graphics before the pixels are read, so nothing is still
        // drawing on the image.
        juce::Graphics g(image);
        look.drawTooltip(g, "Listen to this take", 200, 40);
    }
    test::keepSnapshot(image, "tooltip");
    EXPECT_TRUE(near(image.getPixelAt(0, 20), juce::Colour(0xff888888), 2)) << "the outline";
    EXPECT_TRUE(near(image.getPixelAt(190, 20), juce::Colour(0xfff0f0f0), 2)) << "the box";
    // Counts pixels along the middle row. The box has a brightness of about 0.94 and the text
    // about 0.10, so 0.4 takes only pixels that are mostly ink.
    int dark = 0;
    for (int x = 6; x < 100; ++x) {
        dark += image.getPixelAt(x, 20).getBrightness() < 0.4f ? 1 : 0;
    }
    EXPECT_GT(dark, 3) << "dark text";
}

// The take menu as its look draws it, the second item under the mouse.
TEST_F(EditorLooks, MenusAreLightTextOnDarkGreyWithTheHoveredItemInBlue) {
    MenuLnf look;
    const auto menu = test::drawMenu(look,
                                     {juce::String::fromUTF8("Rename\xe2\x80\xa6"), juce::String::fromUTF8("Save as\xe2\x80\xa6"),
                                      {juce::String::fromUTF8("Delete take\xe2\x80\xa6"), juce::Colour(0xffff7a70)}},
                                     1);
    test::keepSnapshot(menu.image, "take-menu");
    const auto& rows = menu.rows;
    // Samples a row's background 6 px inside its right edge, beyond the end of these short texts.
    // For the text itself the brightest pixel of the row is compared, as glyph edges blend into
    // the ground.
    const auto ground = [&](std::size_t row) {
        return menu.image.getPixelAt(rows[row].getRight() - 6, rows[row].getCentreY());
    };
    EXPECT_TRUE(near(ground(0), juce::Colour(0xff2a2a2a), 2)) << "a dark grey menu";
    EXPECT_TRUE(near(test::brightestIn(menu.image, rows[0]), juce::Colour(0xffe8e8e8), 16)) << "light text";
    EXPECT_TRUE(near(ground(1), juce::Colour(0xff3d7fd6), 2)) << "the hovered item in blue";
    EXPECT_TRUE(near(test::brightestIn(menu.image, rows[1]), juce::Colours::white, 16)) << "white text on it";
    EXPECT_TRUE(near(test::brightestIn(menu.image, rows[2]), juce::Colour(0xffff7a70), 16)) << "Delete in red";
    int itemWidth = 0;
    int itemHeight = 0;
    look.getIdealPopupMenuItemSize("Rename", false, -1, itemWidth, itemHeight);
    int plainWidth = 0;
    int plainHeight = 0;
    juce::LookAndFeel_V4().getIdealPopupMenuItemSize("Rename", false, -1, plainWidth, plainHeight);
    EXPECT_LT(itemHeight, plainHeight) << "items in the look's smaller font take less room than JUCE's";
}

TEST_F(EditorLooks, ModeIconsAreARingWithADotAndADotWithWaves) {
    juce::Image image(juce::Image::ARGB, 100, 50, true);
    {
        juce::Graphics g(image);
        // Each icon fills a 50 px square, so the centres are (25, 25) and (75, 25), and the
        // offsets below are distances from them.
        drawModeIcon(g, "record", {0.0f, 0.0f, 50.0f, 50.0f}, juce::Colours::red, 2.0f);
        drawModeIcon(g, "live", {50.0f, 0.0f, 50.0f, 50.0f}, juce::Colours::blue, 2.0f);
    }
    test::keepSnapshot(image.rescaled(200, 100), "mode-icons");
    EXPECT_TRUE(near(image.getPixelAt(25, 25), juce::Colours::red, 2)) << "the record dot";
    // Row 7 is 18 px above the centre. A ring of radius 23 with a 2 px line covers about rows 1 to
    // 3, so this point lies in the gap.
    EXPECT_EQ(image.getPixelAt(25, 7).getAlpha(), 0) << "between dot and ring";
    EXPECT_GT(image.getPixelAt(25, 2).getAlpha(), 0x80) << "the ring (radius 23)";
    EXPECT_TRUE(near(image.getPixelAt(75, 25), juce::Colours::blue, 2)) << "the live dot";
    EXPECT_GT(image.getPixelAt(75 - 15, 25).getAlpha(), 0x80) << "the inner wave on the left";
    EXPECT_GT(image.getPixelAt(75 + 24, 25).getAlpha(), 0x40) << "the outer wave on the right";
    // This is as far from the dot as the inner wave on the left, so it tells side arcs from full
    // circles.
    EXPECT_EQ(image.getPixelAt(75, 25 - 15).getAlpha(), 0) << "no wave above";
}

} // namespace
} // namespace quavermint
