#pragma once

#include "app/picker/RowListPlan.h"

#include <optional>

namespace quavermint::picker {

// Where the parts of an application row and of the input's level row go, in the row's own
// coordinates. Columns are laid from the right: tick box, status (or the blocked note), gain
// label, fader; the icon and the name from the left.

struct FaderSpan {
    float left = 0.0f;
    float width = 0.0f;
    float right() const { return left + width; }
    // The fader position (0..1, clamped) under x.
    float positionAt(float x) const;
};

struct AppRowLayout {
    float centreY = 0.0f;
    Box icon;                  // 22 x 22
    Box name;                  // one line, vertically centred
    std::optional<Box> tick;   // absent on locked rows
    Box status;                // the playing dot and word, or the blocked note
    Box gainLabel;             // 44 px, 10 px right of the fader
    std::optional<FaderSpan> fader;
    // A press at x grabs the fader (its span widened by 7 px on each side; y is not tested).
    bool grabsFader(float x) const;
};

struct AppRowShape {
    bool locked = false;
    bool hasFader = false;     // chosen, not locked, not blocked
    int blockedNoteWidth = 0;  // the note's text width at 13 pt; 0 when not blocked
};

AppRowLayout layoutAppRow(const Box& bounds, const AppRowShape& shape);

struct LevelRowLayout {
    float centreY = 0.0f;
    Box title;     // "Level in the mix", 140 px
    FaderSpan fader; // always present
    Box value;     // 44 px, 10 px right of the fader
};

LevelRowLayout layoutLevelRow(const Box& bounds);

inline constexpr int kFaderMinWidth = 74;
inline constexpr int kFaderMaxWidth = 178;

} // namespace quavermint::picker
