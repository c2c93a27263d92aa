/*
 * Works out where the parts of an app row and of the level row go, from a box and a few flags.
 * Both layouts measure the fader from the right edge with one shared inset, so an app row inset by
 * 6 px and a level row across the full page end their faders at the same page x.
 */
#include "app/picker/RowGeometry.h"

#include <algorithm>

namespace quavermint::picker {
namespace {

constexpr int kTickSize = 17;
constexpr int kGap = 10;
constexpr int kStatusWidth = 62;
constexpr int kBlockedNoteMax = 150;
constexpr int kGainLabelWidth = 44;
// 17 + 10 + 62 + 10 + 44 + 10 = 153.
constexpr int kFaderRightInset = 153; // tick, status, gain label and their gaps
constexpr int kFaderGrabSlack = 7;
constexpr int kIconSize = 22;
constexpr int kIconColumn = 30;
constexpr int kNameMinWithFader = 104;
constexpr int kNameMinWithoutFader = 24;

} // namespace

float FaderSpan::positionAt(float x) const {
    // A span without width answers 0 instead of dividing by zero.
    return width > 0.0f ? std::clamp((x - left) / width, 0.0f, 1.0f) : 0.0f;
}

bool AppRowLayout::grabsFader(float x) const {
    return fader && x >= fader->left - kFaderGrabSlack && x <= fader->right() + kFaderGrabSlack;
}

AppRowLayout layoutAppRow(const Box& b, const AppRowShape& shape) {
    AppRowLayout layout;
    const int left = b.x + 10;
    const int right = b.x + 10 + std::max(b.width - 20, 0);
    layout.centreY = static_cast<float>(b.y) + static_cast<float>(b.height) / 2.0f;
    const int c = static_cast<int>(layout.centreY);

    int statusRight = right;
    if (!shape.locked) {
        layout.tick = Box{right - kTickSize, c - kTickSize / 2, kTickSize, kTickSize};
        statusRight = right - kTickSize - kGap;
    }
    // A blocked note may reach left across the gain label's column, as a blocked row has no fader
    // to label.
    const int statusWidth =
        shape.blockedNoteWidth > 0 ? std::min(shape.blockedNoteWidth + 8, kBlockedNoteMax) : kStatusWidth;
    layout.status = Box{statusRight - statusWidth, b.y, statusWidth, b.height};

    const int faderRight = right - kFaderRightInset;
    layout.gainLabel = Box{faderRight + kGap, b.y, kGainLabelWidth, b.height};
    const int faderWidth = std::min(faderRight - (b.x + 144), kFaderMaxWidth);
    // A row 400 wide at x 0 has faderRight 237 and a fader of 93. Below a width of 381 less than
    // 74 is left and the fader is dropped.
    if (shape.hasFader && faderWidth >= kFaderMinWidth) {
        layout.fader = FaderSpan{static_cast<float>(faderRight - faderWidth), static_cast<float>(faderWidth)};
    }

    layout.icon = Box{left, c - kIconSize / 2, kIconSize, kIconSize};
    const int nameLeft = left + kIconColumn;
    // The name's minimum wins over the gap: a fader starting at 144 leaves the name ending at 144,
    // not 134.
    const int nameEnd = layout.fader ? std::max(static_cast<int>(layout.fader->left) - kGap, nameLeft + kNameMinWithFader)
                                     : std::max(layout.status.x, nameLeft + kNameMinWithoutFader);
    layout.name = Box{nameLeft, b.y, nameEnd - nameLeft, b.height};
    return layout;
}

LevelRowLayout layoutLevelRow(const Box& b) {
    LevelRowLayout layout;
    layout.centreY = static_cast<float>(b.y) + static_cast<float>(b.height) / 2.0f;
    const int contentRight = b.x + 16 + std::max(b.width - 32, 0);
    const int faderRight = contentRight - kFaderRightInset;
    // Unlike an app row this one keeps its fader at any width, so a narrow page clamps it up to 74
    // and it starts left of x 150.
    const int faderWidth = std::clamp(faderRight - (b.x + 150), kFaderMinWidth, kFaderMaxWidth);
    layout.fader = FaderSpan{static_cast<float>(faderRight - faderWidth), static_cast<float>(faderWidth)};
    layout.title = Box{b.x + 14, b.y, 140, b.height};
    layout.value = Box{faderRight + kGap, b.y, kGainLabelWidth, b.height};
    return layout;
}

} // namespace quavermint::picker
