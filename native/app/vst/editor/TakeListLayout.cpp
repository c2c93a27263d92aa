/*
 * Splits a row's width into columns and places the scroll bar; the results depend on the arguments
 * alone, so nothing has to be called first.
 */
#include "app/vst/editor/TakeListLayout.h"

#include <algorithm>

namespace quavermint {

TakeListLayout::Columns TakeListLayout::columns(int width, int rowCount) {
    Columns c;
    c.usableWidth = hasScrollBar(rowCount) ? width - kScrollStrip : width;
    const int inner = std::max(c.usableWidth - 2 * kPadding, 0);
    // Handed out in this order, each taking what it can: the name shrinks first, then the length,
    // then the status column.
    int left = inner;
    auto take = [&left](int wanted) {
        const int got = std::min(left, wanted);
        left -= got;
        return got;
    };
    c.playW = take(28);
    const int gap6 = take(6);
    c.menuW = take(28);
    c.delW = take(28);
    take(10);
    const int rest = left;
    c.statusW = take(92);
    c.lenW = take(40);
    take(8);
    c.nameW = left;

    c.nameX = kPadding + c.playW + gap6;
    // The status column is right-aligned in what the buttons left over. Width 400 with 4 rows
    // leaves a rest of 286: nameX 41, statusX 41 + 286 - 92 = 235, lenX 195.
    c.statusX = c.nameX + rest - c.statusW;
    c.lenX = c.statusX - c.lenW;
    c.menuX = kPadding + inner - c.menuW;
    c.delX = c.menuX - c.delW;
    return c;
}

juce::Rectangle<int> TakeListLayout::scrollTrack(int width, int height) {
    return {width - kScrollStrip, 4, 8, height - 8};
}

int TakeListLayout::thumbHeight(int height, int rowCount) {
    return std::max(18, (kShownRows * (height - 8)) / std::max(rowCount, 1));
}

int TakeListLayout::thumbY(int height, int rowCount, int firstVisibleRow) {
    const int hiddenRows = std::max(rowCount - kShownRows, 1);
    // Travel is the track less the thumb, so the last position ends flush with the track: height
    // 137, 10 rows and first row 6 give 4 + 78 = 82, and 82 + 51 = 133.
    return 4 + ((height - 8 - thumbHeight(height, rowCount)) * firstVisibleRow) / hiddenRows;
}

} // namespace quavermint
