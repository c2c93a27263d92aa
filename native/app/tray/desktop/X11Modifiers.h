#pragma once

// The hot key's modifier bits (HotkeyChord.h) and X11's modifier masks. JUCE on Linux reports
// command as control and never reports Super, so these are mapped here, not through JUCE:
// shift - Shift, control - Control, option - Mod1 (Alt), command - Mod4 (Super).
namespace quavermint::hotkey {

// The X modifier mask of `modifiers`; bits other than the four are ignored.
unsigned xMaskForModifiers(unsigned modifiers);
// The modifier bits held in an X event's or pointer query's state; lock and other masks ignored.
unsigned modifiersForXMask(unsigned xState);

} // namespace quavermint::hotkey
