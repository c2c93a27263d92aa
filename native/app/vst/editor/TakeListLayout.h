#pragma once

// Where the take list puts its rows, columns and scroll bar. Plain integer geometry, in list
// coordinates, so the list's painting and its hit tests agree to the pixel.

#include <juce_graphics/juce_graphics.h>

namespace quavermint {

struct TakeListLayout {
    static constexpr int kRowHeight = 34;
    static constexpr int kShownRows = 4;
    static constexpr int kPadding = 7;
    static constexpr int kScrollStrip = 12;
    static constexpr int kRowsEnd = 1 + kShownRows * kRowHeight; // points from here down are no row's

    // The columns of one row for a list `width` wide holding `rowCount` rows.
    struct Columns {
        int usableWidth = 0; // the width left of the scroll strip
        int playW = 0;
        int nameX = 0;
        int nameW = 0;
        int lenX = 0;
        int lenW = 0;
        int statusX = 0;
        int statusW = 0;
        int delX = 0;
        int delW = 0;
        int menuX = 0;
        int menuW = 0;
    };
    static Columns columns(int width, int rowCount);

    static bool hasScrollBar(int rowCount) { return rowCount > kShownRows; }
    static int rowTop(int shownPosition) { return 1 + kRowHeight * shownPosition; }
    static juce::Rectangle<int> scrollTrack(int width, int height);
    static int thumbHeight(int height, int rowCount);
    static int thumbY(int height, int rowCount, int firstVisibleRow);
};

} // namespace quavermint
