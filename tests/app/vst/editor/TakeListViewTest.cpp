/*
 * Drives the take list through direct mouse calls and checks its geometry, scrolling, clicks,
 * drags, renaming, tooltips and painting. The fixture's callbacks write every report into one list
 * of strings, so a test can check both what was reported and that nothing else was. Rows are 34 px
 * high below a 1 px border and four are shown at once; from five rows on a 12 px scroll strip
 * appears and shifts the columns. Many of the coordinates below follow from these numbers and from
 * TakeListLayout, so a change to the layout moves them together.
 */
#include "app/vst/editor/TakeList.h"

#include "EditorGuiHarness.h"
#include "support/layout/FaceLayoutCheck.h"

#include <gtest/gtest.h>

#include <optional>

namespace quavermint {
namespace {

using test::dragEvent;
using test::mouseAt;
using test::near;
using test::snapshot;
using Part = TakeListPart;

// takeIndex starts at 100 so that it cannot be mistaken for a row's position: a callback reporting
// 1 instead of 101 would fail. With the default of -1 no row is selected.
std::vector<TakeListRow> takes(int count, int selected = -1) {
    std::vector<TakeListRow> rows;
    for (int i = 0; i < count; ++i) {
        TakeListRow row;
        row.takeIndex = 100 + i;
        row.name = "take-20261216-1500" + juce::String(i).paddedLeft('0', 2);
        row.lengthText = "0:0" + juce::String(i % 10);
        row.selected = i == selected;
        rows.push_back(row);
    }
    return rows;
}

class TakeListGui : public testing::Test {
protected:
    // May be called again within a test to swap the rows. It does not clear events, so a test that
    // goes on after a report clears them itself.
    void show(int width, std::vector<TakeListRow> rows, int height = 140) {
        list.setBounds(0, 0, width, height);
        list.setRows(std::move(rows));
        list.onSelect = [this](int i) { events.push_back("select " + std::to_string(i)); };
        list.onDragOut = [this](int i) { events.push_back("drag " + std::to_string(i)); };
        list.onPlay = [this](int i) { events.push_back("play " + std::to_string(i)); };
        list.onDelete = [this](int i) { events.push_back("delete " + std::to_string(i)); };
        list.onMenu = [this](int i, juce::Rectangle<int> r) {
            events.push_back("menu " + std::to_string(i));
            menuColumn = r;
        };
        list.onRename = [this](int i, juce::String text) {
            events.push_back("rename " + std::to_string(i) + " '" + text.toStdString() + "'");
        };
    }

    // Goes through a whole press. The drag event is sent only if the pointer moved, and the
    // release carries both points so that the list can tell how far it has come.
    void press(juce::Point<int> down, juce::Point<int> up) {
        list.mouseDown(mouseAt(list, down.toFloat()));
        if (down != up) {
            list.mouseDrag(dragEvent(list, down.toFloat(), up.toFloat()));
        }
        list.mouseUp(dragEvent(list, down.toFloat(), up.toFloat()));
    }

    // Declared before the list, so JUCE is set up before the component is built and shut down
    // after it is gone.
    juce::ScopedJuceInitialiser_GUI juce;
    TakeList list;
    std::vector<std::string> events;
    juce::Rectangle<int> menuColumn;
};

struct HitCase {
    const char* why;
    int width;
    int rows;
    int x;
    int y;
    int row;
    Part part;
};

// TakeListGui already derives from testing::Test. WithParamInterface adds just the parameter,
// where TestWithParam would bring in a second Test base.
class TakeListHitTest : public TakeListGui, public testing::WithParamInterface<HitCase> {};

// Two widths: 400 px with four rows (no strip: play 7-34, name 41-186, length 195-234, status
// 235-326, delete 337-364, menu 365-392) and 400 px with six rows (the strip takes 12 px, so every
// column from the name's end on moves 12 px left).
TEST_P(TakeListHitTest, FindsTheRowAndPart) {
    const HitCase& c = GetParam();
    show(c.width, takes(c.rows));
    // The row returned here is a position in the list, not a takeIndex, and is -1 outside the rows
    // and on the scroll strip.
    const auto [row, part] = list.hitTest({c.x, c.y});
    EXPECT_EQ(row, c.row) << c.why;
    EXPECT_EQ(part, c.part) << c.why;
}

// Row r covers y from 1 + 34 * r to 34 + 34 * r, which is why 34 still belongs to row 0, 35 starts
// row 1, and 137 lies below row 3. The cases sit on the first and last pixels of the columns
// because an error of one pixel shows there.
INSTANTIATE_TEST_SUITE_P(Points, TakeListHitTest, testing::Values(
    HitCase{"the top border is no row", 400, 4, 100, 0, -1, Part::None},
    HitCase{"the first pixel of row 0", 400, 4, 100, 1, 0, Part::Name},
    HitCase{"play's left edge", 400, 4, 7, 20, 0, Part::Play},
    HitCase{"play's right edge", 400, 4, 34, 20, 0, Part::Play},
    HitCase{"the gap after play is the row", 400, 4, 35, 20, 0, Part::Row},
    HitCase{"the name's first pixel", 400, 4, 41, 20, 0, Part::Name},
    HitCase{"the name's last pixel", 400, 4, 186, 20, 0, Part::Name},
    HitCase{"the length column is the row", 400, 4, 200, 20, 0, Part::Row},
    HitCase{"the status column is the row", 400, 4, 300, 20, 0, Part::Row},
    HitCase{"delete's left edge", 400, 4, 337, 20, 0, Part::Delete},
    HitCase{"menu's left edge", 400, 4, 365, 20, 0, Part::Menu},
    HitCase{"menu's right edge", 400, 4, 392, 20, 0, Part::Menu},
    HitCase{"the right padding is the row", 400, 4, 393, 20, 0, Part::Row},
    HitCase{"the last pixel of row 0", 400, 4, 100, 34, 0, Part::Name},
    HitCase{"the first pixel of row 1", 400, 4, 100, 35, 1, Part::Name},
    HitCase{"row 3", 400, 4, 8, 120, 3, Part::Play},
    HitCase{"below the fourth row", 400, 4, 100, 137, -1, Part::None},
    HitCase{"below the last of two rows", 400, 2, 100, 80, -1, Part::None},
    HitCase{"no strip with four rows", 400, 4, 395, 20, 0, Part::Row},
    HitCase{"with six rows menu moves 12 px left", 400, 6, 353, 20, 0, Part::Menu},
    HitCase{"and the name ends 12 px earlier", 400, 6, 174, 20, 0, Part::Name},
    HitCase{"the old name end is now the length", 400, 6, 186, 20, 0, Part::Row},
    HitCase{"the strip's thumb", 400, 6, 390, 10, -1, Part::ScrollThumb},
    HitCase{"the strip's last two pixels are track", 400, 6, 398, 10, -1, Part::ScrollTrack},
    HitCase{"the track below the thumb", 400, 6, 390, 130, -1, Part::ScrollTrack},
    // 200 px: inner 186 = play 28, gap 6, menu 28, delete 28, gap 10, rest 86, all of it status.
    HitCase{"narrow: no name column left", 200, 4, 50, 20, 0, Part::Row},
    HitCase{"narrow: delete", 200, 4, 140, 20, 0, Part::Delete},
    HitCase{"narrow: menu", 200, 4, 170, 20, 0, Part::Menu}));

// Padding takes 7 px on each side, and play, its gap, menu, delete and the gap before them take
// 100. At 400 px that leaves 286: status 92, length 40, a gap of 8 and the remaining 146 for the
// name.
TEST_F(TakeListGui, ColumnsShrinkNameFirstThenLengthThenStatus) {
    const auto wide = TakeListLayout::columns(400, 4);
    EXPECT_EQ(wide.nameX, 41);
    EXPECT_EQ(wide.nameW, 146);
    EXPECT_EQ(wide.lenX, 195);
    EXPECT_EQ(wide.lenW, 40);
    EXPECT_EQ(wide.statusX, 235);
    EXPECT_EQ(wide.statusW, 92);
    EXPECT_EQ(wide.delX, 337);
    EXPECT_EQ(wide.menuX, 365);
    const auto strip = TakeListLayout::columns(400, 5);
    EXPECT_EQ(strip.menuX, wide.menuX - 12);
    EXPECT_EQ(strip.nameW, wide.nameW - 12);
    const auto tight = TakeListLayout::columns(250, 4); // rest 136: status 92, length 40, gap 4, name 0
    EXPECT_EQ(tight.nameW, 0);
    EXPECT_EQ(tight.lenW, 40);
    // 20 px less the padding leaves 6, all of it given to play. At 5 px the inner width would be
    // negative and is held at zero.
    const auto tiny = TakeListLayout::columns(20, 4);
    EXPECT_EQ(tiny.playW, 6);
    EXPECT_EQ(tiny.menuW, 0);
    EXPECT_EQ(tiny.nameW, 0);
    const auto none = TakeListLayout::columns(5, 4);
    EXPECT_EQ(none.playW, 0);
}

TEST_F(TakeListGui, ThumbSizeAndPositionFollowTheWindow) {
    show(400, takes(10), 140);
    // Track 4..136 (132 high); thumb max(18, 4 * 132 / 10) = 52; y = 4 + (80 * first) / 6.
    EXPECT_EQ(TakeListLayout::thumbHeight(140, 10), 52);
    // The thumb can travel 132 - 52 = 80 px over six possible first rows beyond row 0. For row 3
    // that is 80 * 3 / 6 = 40, plus the 4 px top.
    EXPECT_EQ(TakeListLayout::thumbY(140, 10, 0), 4);
    EXPECT_EQ(TakeListLayout::thumbY(140, 10, 3), 44);
    EXPECT_EQ(TakeListLayout::thumbY(140, 10, 6), 84);
    EXPECT_EQ(TakeListLayout::thumbHeight(140, 100), 18) << "never below 18 px";

    // Grab the thumb 10 px below its top and drag it: rows = 6 * (y - 10 - 4) / 80, rounded.
    list.mouseDown(mouseAt(list, {392.0f, 14.0f}));
    // 6 * (54 - 10 - 4) / 80 = 3. Each drag event is worked out from the pointer's absolute
    // position and the grab offset, not from the previous event, so going back up to y = 34 gives
    // 1.5 without any accumulated error.
    list.mouseDrag(dragEvent(list, {392.0f, 14.0f}, {392.0f, 54.0f}));
    EXPECT_EQ(list.getFirstVisibleRow(), 3);
    list.mouseDrag(dragEvent(list, {392.0f, 14.0f}, {392.0f, 34.0f})); // 1.5 rounds to even
    EXPECT_EQ(list.getFirstVisibleRow(), 2);
    list.mouseDrag(dragEvent(list, {392.0f, 14.0f}, {392.0f, 400.0f}));
    EXPECT_EQ(list.getFirstVisibleRow(), 6) << "clamped to the last window";
    list.mouseDrag(dragEvent(list, {392.0f, 14.0f}, {392.0f, -300.0f}));
    EXPECT_EQ(list.getFirstVisibleRow(), 0) << "clamped to the first window";
    list.mouseUp(mouseAt(list, {392.0f, 4.0f}));
    EXPECT_TRUE(events.empty()) << "the thumb reports nothing";

    // A press on the track pages by four rows.
    list.mouseDown(mouseAt(list, {392.0f, 120.0f}));
    // The thumb starts at 4 to 56, so y = 120 is below it and pages down to row 4. It then covers
    // 57 to 109, so the same point pages again, and 8 is held at 6, the last window of ten rows.
    // The thumb now starts at 84, so y = 10 is above it and pages up to 2.
    list.mouseUp(mouseAt(list, {392.0f, 120.0f}));
    EXPECT_EQ(list.getFirstVisibleRow(), 4);
    list.mouseDown(mouseAt(list, {392.0f, 120.0f}));
    list.mouseUp(mouseAt(list, {392.0f, 120.0f}));
    EXPECT_EQ(list.getFirstVisibleRow(), 6);
    list.mouseDown(mouseAt(list, {392.0f, 10.0f}));
    list.mouseUp(mouseAt(list, {392.0f, 10.0f}));
    EXPECT_EQ(list.getFirstVisibleRow(), 2);
}

// Each of these events moves one row, whether the delta is 1.0 or 0.5. Six rows have 6 - 4 = 2 as
// their last first row, so the third step down has no effect.
TEST_F(TakeListGui, WheelScrollsOnlyALongList) {
    show(400, takes(4));
    list.mouseWheelMove(mouseAt(list, {100.0f, 20.0f}), test::wheel(0.0f, -1.0f));
    EXPECT_EQ(list.getFirstVisibleRow(), 0);
    show(400, takes(6));
    list.mouseWheelMove(mouseAt(list, {100.0f, 20.0f}), test::wheel(0.0f, -1.0f));
    EXPECT_EQ(list.getFirstVisibleRow(), 1);
    list.mouseWheelMove(mouseAt(list, {100.0f, 20.0f}), test::wheel(0.0f, -1.0f));
    list.mouseWheelMove(mouseAt(list, {100.0f, 20.0f}), test::wheel(0.0f, -1.0f));
    EXPECT_EQ(list.getFirstVisibleRow(), 2);
    list.mouseWheelMove(mouseAt(list, {100.0f, 20.0f}), test::wheel(0.0f, 0.5f));
    EXPECT_EQ(list.getFirstVisibleRow(), 1);
}

// Scrolling is as small as possible: row 7 becomes the last of rows 4 to 7, and row 2 the first of
// rows 2 to 5. setRows scrolls only when the selection changed; otherwise refreshing the rows
// would pull the list back while the user is looking elsewhere.
TEST_F(TakeListGui, ANewSelectionScrollsIntoViewAndAnOldOneDoesNot) {
    show(400, takes(10, 7));
    EXPECT_EQ(list.getFirstVisibleRow(), 4) << "below the window: the last shown row";
    list.setRows(takes(10, 2));
    EXPECT_EQ(list.getFirstVisibleRow(), 2) << "above the window: the first shown row";
    list.scrollTo(6);
    list.setRows(takes(10, 2));
    EXPECT_EQ(list.getFirstVisibleRow(), 6) << "the same selection leaves the user's scrolling alone";
    list.setRows(takes(3, 2));
    EXPECT_EQ(list.getFirstVisibleRow(), 0) << "clamped when the list shrinks";
    list.scrollTo(-5);
    EXPECT_EQ(list.getFirstVisibleRow(), 0);
}

// y = 50 lies in row 1, hence index 101. The selection is reported on release, which lets a drag
// cancel it.
TEST_F(TakeListGui, AClickSelectsAndADragReportsOnlyTheDragOut) {
    show(400, takes(3));
    press({100, 50}, {103, 50});
    EXPECT_EQ(events, std::vector<std::string>{"select 101"}) << "3 px is still a click";
    events.clear();
    press({100, 50}, {104, 50});
    EXPECT_EQ(events, std::vector<std::string>{"drag 101"}) << "4 px drags, and no click follows";
    events.clear();
    list.mouseDown(mouseAt(list, {100.0f, 50.0f}));
    list.mouseDrag(dragEvent(list, {100.0f, 50.0f}, {140.0f, 50.0f}));
    list.mouseDrag(dragEvent(list, {100.0f, 50.0f}, {180.0f, 50.0f}));
    list.mouseUp(dragEvent(list, {100.0f, 50.0f}, {180.0f, 50.0f}));
    EXPECT_EQ(events, std::vector<std::string>{"drag 101"}) << "once per press";
    events.clear();
    // Only this first press counts. A click needs press and release on the same part, so the two
    // mixed presses that follow report nothing, neither a selection nor a playback.
    press({100, 50}, {100, 50});
    list.mouseDown(mouseAt(list, {100.0f, 50.0f}));
    list.mouseUp(mouseAt(list, {190.0f, 50.0f})); // the name pressed, the length column released
    list.mouseDown(mouseAt(list, {20.0f, 50.0f}));
    list.mouseUp(mouseAt(list, {100.0f, 50.0f})); // play pressed, name released
    EXPECT_EQ(events, std::vector<std::string>{"select 101"});
}

// With two rows scrolled away, y = 40 is the second shown row and so list row 3, index 103. The
// menu gets its column in the list's own coordinates to open beside it: x = 365 - 12 = 353 because
// of the strip, and y = 1 + 2 * 34 = 69.
TEST_F(TakeListGui, ButtonsReportTheirRowAndTheMenuItsColumn) {
    show(400, takes(6));
    list.scrollTo(2);
    press({20, 40}, {20, 40});
    press({340, 40}, {340, 40});
    press({360, 75}, {360, 75});
    press({250, 110}, {250, 110});
    EXPECT_EQ(events, (std::vector<std::string>{"play 103", "delete 103", "menu 104", "select 105"}));
    EXPECT_EQ(menuColumn, juce::Rectangle<int>(353, 69, 28, 34));
}

TEST_F(TakeListGui, RenameCommitsWhatWasTypedAndIsDroppedWhenTheRowScrollsAway) {
    show(400, takes(6));
    list.mouseDoubleClick(mouseAt(list, {100.0f, 40.0f}, 2));
    ASSERT_EQ(list.getEditingIndex(), 101);
    EXPECT_TRUE(list.getRenameEditor().isVisible());
    // The editor is 2 px wider than the name column on each side (41 to 39, 134 to 138) and leaves
    // 4 px of the 34 px row free above and below.
    EXPECT_EQ(list.getRenameEditor().getBounds(), juce::Rectangle<int>(39, 39, 138, 26));
    EXPECT_EQ(list.getRenameEditor().getText(), "take-20261216-150001");
    press({100, 40}, {140, 40});
    EXPECT_EQ(events, std::vector<std::string>{"select 101"}) << "no drag-out while renaming: the release selects";
    events.clear();
    // Setting the text without a notification keeps this step from triggering anything, so the
    // report below comes from finishRename alone.
    list.getRenameEditor().setText("", juce::dontSendNotification);
    list.finishRename(true);
    EXPECT_EQ(events, std::vector<std::string>{"rename 101 ''"}) << "an empty name is still reported";
    EXPECT_FALSE(list.getRenameEditor().isVisible());
    events.clear();

    // Row 5 is below the window of rows 0 to 3, and showing it as the last row makes row 2 the
    // first.
    list.beginRename(105);
    EXPECT_EQ(list.getFirstVisibleRow(), 2) << "the row is scrolled into view";
    list.finishRename(false);
    EXPECT_TRUE(events.empty()) << "Escape drops it";

    list.beginRename(102);
    list.scrollTo(0);
    EXPECT_EQ(list.getEditingIndex(), 102) << "still shown: the editor follows";
    // Row 2 is now the third shown row: 1 px border, two rows of 34 px and the 4 px margin.
    EXPECT_EQ(list.getRenameEditor().getY(), 34 * 2 + 5);
    list.finishRename(false);

    // Here the edited row leaves the window, so the editor closes and its text is given up.
    // Otherwise it would float over a row of another take.
    list.beginRename(100);
    list.scrollTo(2);
    EXPECT_EQ(list.getEditingIndex(), -1) << "scrolled out of the window";
    EXPECT_FALSE(list.getRenameEditor().isVisible());
    list.finishRename(true);
    EXPECT_TRUE(events.empty()) << "a dropped rename reports nothing";
    // An index that no row has starts no rename.
    list.beginRename(999);
    EXPECT_EQ(list.getEditingIndex(), -1);
}

TEST_F(TakeListGui, TooltipsFollowTheHoveredPart) {
    show(400, takes(2));
    // The tooltip depends on the part last hovered, so each query has to move the mouse first.
    auto tooltipAt = [this](int x, int y) {
        list.mouseMove(mouseAt(list, {static_cast<float>(x), static_cast<float>(y)}));
        return list.getTooltip();
    };
    EXPECT_EQ(tooltipAt(100, 20), "Drag into your DAW. Double-click to rename.");
    EXPECT_EQ(tooltipAt(20, 20), "Listen to this take");
    EXPECT_EQ(tooltipAt(340, 20), "Delete this take");
    EXPECT_EQ(tooltipAt(370, 20), juce::String::fromUTF8("Rename, Save as…, Show in folder"));
    EXPECT_EQ(tooltipAt(250, 20), "Drag into your DAW");
    auto rows = takes(2);
    rows[0].playing = true;
    rows[1].saved = true;
    list.setRows(std::move(rows));
    EXPECT_EQ(tooltipAt(20, 20), "Stop");
    EXPECT_EQ(tooltipAt(250, 50), "Saved a copy. Kept in the Recordings folder, never deleted for you.");
    // y = 120 is where a fourth row would be, but there are only two.
    EXPECT_EQ(tooltipAt(100, 120), "");
}

// With no rows, a hit finds nothing and the wheel must do no harm before the list is painted.
TEST_F(TakeListGui, EmptyListPaintsOnlyItsBox) {
    show(400, {});
    EXPECT_EQ(list.hitTest({100, 20}).second, Part::None);
    list.mouseWheelMove(mouseAt(list, {100.0f, 20.0f}), test::wheel(0.0f, -1.0f));
    const juce::Image image = snapshot(list);
    EXPECT_TRUE(near(image.getPixelAt(100, 20), juce::Colour(0xff242426), 1));
    EXPECT_TRUE(near(image.getPixelAt(200, 0), juce::Colour(0xff3a3a3a), 8)) << "the border";
}

// One row for each look: row 0 plays, row 1 is selected and dragged out, row 2 is saved, row 3 is
// hovered. The six rows also bring the strip, so the columns are taken from TakeListLayout for the
// same count.
TEST_F(TakeListGui, PaintsRowsStatusAndScrollBar) {
    auto rows = takes(6, 1);
    rows[0].playing = true;
    rows[1].draggedOut = true;
    rows[2].saved = true;
    show(400, std::move(rows));
    list.mouseMove(mouseAt(list, {340.0f, 120.0f})); // over row 3's delete button
    const juce::Image image = snapshot(list);
    test::keepSnapshot(image, "take-list");
    EXPECT_TRUE(test::faceFits("take list, six takes with a scroll bar", list));

    // The samples at x = 250 lie in the status column but near the top of their rows, above the
    // text, so they meet the plain background.
    EXPECT_TRUE(near(image.getPixelAt(250, 5), juce::Colour(0xff242426), 1)) << "a plain row";
    EXPECT_TRUE(near(image.getPixelAt(250, 40), juce::Colour(0xff313134), 1)) << "the selected row";
    EXPECT_TRUE(near(image.getPixelAt(250, 106), juce::Colour(0xff2b2b2e), 1)) << "the hovered row";
    EXPECT_TRUE(near(image.getPixelAt(20, 18), juce::Colour(0xff0a84ff), 20)) << "the stop square of the playing row";
    const auto c = TakeListLayout::columns(400, 6);
    EXPECT_TRUE(near(image.getPixelAt(c.statusX + 4, 35 + 17), juce::Colour(0xff4caf50), 20)) << "the used dot";
    // Row 0 is neither saved nor dragged out. The middle of its mark must therefore show a
    // background colour, where row 1 shows green at the same place.
    EXPECT_TRUE(near(image.getPixelAt(c.statusX + 4, 1 + 17), juce::Colour(0xff313134), 12) ||
                near(image.getPixelAt(c.statusX + 4, 1 + 17), juce::Colour(0xff242426), 12))
        << "the unused ring is hollow";
    EXPECT_TRUE(near(image.getPixelAt(c.delX + 4, 103 + 19), juce::Colour(0xff3a3a3e), 1)) << "delete's hover square";
    // delX - 5 is the middle of the 10 px gap between the status and delete columns.
    EXPECT_TRUE(near(image.getPixelAt(c.delX - 5, 35 + 15), juce::Colour(0xff343437), 1)) << "the divider";
    // For six rows the thumb is 4 * 132 / 6 = 88 px high and covers y = 4 to 92, so 10 is on it
    // and 130 on the bare track.
    EXPECT_TRUE(near(image.getPixelAt(392, 10), juce::Colour(0xff6e6e73), 2)) << "the thumb";
    EXPECT_TRUE(near(image.getPixelAt(392, 130), juce::Colour(0xff2e2e31), 2)) << "the track";
}

} // namespace
} // namespace quavermint
