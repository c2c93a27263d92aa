/*
 * Translates modifier sets between the hot key's bits and X11's masks, reading one table in both
 * directions so that the two conversions stay each other's inverse.
 */
#include "app/tray/desktop/X11Modifiers.h"

#include "app/tray/desktop/HotkeyChord.h"

#include <X11/X.h>

namespace quavermint::hotkey {

namespace {

struct Pair {
    unsigned bit;
    unsigned mask;
};
constexpr Pair kPairs[] = {
    {kShift, ShiftMask},
    {kControl, ControlMask},
    {kOption, Mod1Mask},
    {kCommand, Mod4Mask},
};

} // namespace

// Shift with command gives ShiftMask | Mod4Mask, 1 + 64 = 65.
unsigned xMaskForModifiers(unsigned modifiers) {
    unsigned mask = 0;
    for (const Pair& p : kPairs) {
        mask |= (modifiers & p.bit) != 0 ? p.mask : 0u;
    }
    return mask;
}

unsigned modifiersForXMask(unsigned xState) {
    unsigned modifiers = 0;
    for (const Pair& p : kPairs) {
        modifiers |= (xState & p.mask) != 0 ? p.bit : 0u;
    }
    return modifiers;
}

} // namespace quavermint::hotkey
