/*
 * Checks the plain functions behind the editor's status area: the height fitted to the content,
 * the names for a bit mask of audio tools, the chips for a connection state, and the placing of
 * those chips in rows. The layout function writes each chip's bounds into the vector it is given
 * and returns the bottom of the last row. Its test works the expected positions out again from the
 * measured text widths, so it does not depend on the machine's font.
 */
#include "app/vst/editor/EditorStatusChips.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace quavermint {
namespace {

TEST(FittedEditorHeight, StaysBetween300And880) {
    // The height is the content plus 10, held to 300 and 880: 291 gives 301, 869 gives 879, and
    // 900 stops at 880.
    const std::pair<int, int> cases[] = {{0, 300},   {250, 300}, {289, 300}, {290, 300}, {291, 301},
                                         {600, 610}, {869, 879}, {870, 880}, {900, 880}};
    for (const auto& [content, height] : cases) {
        EXPECT_EQ(fittedEditorHeight(content), height) << content;
    }
}

TEST(RoutingToolNames, NamesTheToolsInTheChipsOrder) {
    EXPECT_EQ(routingToolNames(0), "");
    EXPECT_EQ(routingToolNames(0x01), "SoundSource");
    EXPECT_EQ(routingToolNames(0x3f), "SoundSource, Audio Hijack, Piezo, Loopback, Airfoil, Farrago");
    // The order of the names is not that of the bits: 0x14 is 0x10 and 0x04, and the lower bit's
    // Piezo comes first, but Loopback, fourth in the list, does not have the fourth bit, 0x08.
    EXPECT_EQ(routingToolNames(0x14), "Piezo, Loopback");
    EXPECT_EQ(routingToolNames(0x40), "Rogue Amoeba tool") << "a bit without a name of its own";
    // 0x42 also has the nameless bit 0x40; the general name appears only when no named tool is
    // set.
    EXPECT_EQ(routingToolNames(0x42), "Audio Hijack");
}

TEST(StatusChipsFor, FollowTheConnectionOutputAndTools) {
    // Without a connection there are no chips, even with the output on and a tool found.
    EXPECT_TRUE(statusChipsFor(false, true, 0x01).empty());
    const auto chips = statusChipsFor(true, true, 0x80);
    ASSERT_EQ(chips.size(), 3u);
    EXPECT_EQ(chips[0].text, "Feedback safe");
    EXPECT_EQ(chips[0].colour, juce::Colour(0xff4caf50));
    EXPECT_FALSE(chips[0].bright);
    EXPECT_EQ(chips[1].text, "Live output");
    EXPECT_EQ(chips[1].colour, juce::Colour(0xffe8a33d));
    EXPECT_TRUE(chips[1].bright);
    EXPECT_EQ(chips[2].text, "Rogue Amoeba tool excluded");
    EXPECT_EQ(statusChipsFor(true, false, 0).size(), 1u);
}

TEST(LayoutStatusChips, WrapsRightAlignedRows24PixelsApart) {
    juce::ScopedJuceInitialiser_GUI juce;
    const juce::Font font(13.5f);
    std::vector<StatusChip> chips;
    for (const char* text : {"Feedback safe", "Live output", "SoundSource excluded", "Loopback excluded", "Piezo"}) {
        chips.push_back({text, juce::Colour(0xff4caf50), {}, false});
    }
    const int bottom = layoutStatusChips(chips, 440, 36, 200, font);

    int rowTop = 36;
    int right = 440 - 14;
    // Follows the chips in order. Each must end 14 px left of the one before, or, when its y
    // changes, at the right margin of a row exactly 24 lower.
    for (size_t i = 0; i < chips.size(); ++i) {
        const auto& b = chips[i].bounds;
        EXPECT_EQ(b.getWidth(), font.getStringWidth(chips[i].text) + 16) << i;
        EXPECT_EQ(b.getHeight(), 20);
        if (b.getY() != rowTop) {
            EXPECT_EQ(b.getY(), rowTop + 24) << "a new row, 24 lower";
            rowTop = b.getY();
            right = 440 - 14;
        }
        EXPECT_EQ(b.getRight(), right) << "right-aligned " << i;
        right = b.getX() - 14;
    }
    EXPECT_GT(rowTop, 36) << "five chips do not fit on one row";
    EXPECT_GE(chips[0].bounds.getX(), 200) << "the first row keeps left of the status text";
    EXPECT_EQ(bottom, rowTop + 20);

    std::vector<StatusChip> beside{{"Feedback safe", {}, {}, false}};
    // Between the text's end at 380 and the margin at 426 only 46 px are free, so the chip drops
    // to 36 + 24 = 60 and the bottom is 60 + 20 = 80.
    EXPECT_EQ(layoutStatusChips(beside, 440, 36, 380, font), 80);
    EXPECT_EQ(beside[0].bounds.getY(), 60) << "a chip never covers the status text: it goes below it";
    EXPECT_EQ(beside[0].bounds.getRight(), 440 - 14);
    std::vector<StatusChip> one{{"A very long chip text that is wider than the whole line", {}, {}, false}};
    // The free width is 200 - 14 - 14 = 172. A lower row would offer no more, so moving the chip
    // down would gain nothing.
    layoutStatusChips(one, 200, 36, 14, font);
    EXPECT_EQ(one[0].bounds.getY(), 36) << "a row's first chip with the whole width to itself stays";
    std::vector<StatusChip> none;
    // With no chips the given top comes back unchanged, so nothing below moves.
    EXPECT_EQ(layoutStatusChips(none, 440, 36, 14, font), 36);
}

} // namespace
} // namespace quavermint
