#pragma once

// The record hot key's chord: a modifier set and a key, as the settings store them.
//
// Modifier bits: bit 0 shift, bit 1 control, bit 2 option, bit 3 command (on Linux: Alt is option,
// Super is command). The key is the character code of "0"-"9" or "A"-"Z"; 0 means no chord.
#include <string>

namespace quavermint::hotkey {

inline constexpr unsigned kShift = 1u << 0;
inline constexpr unsigned kControl = 1u << 1;
inline constexpr unsigned kOption = 1u << 2;
inline constexpr unsigned kCommand = 1u << 3;
inline constexpr unsigned kAllModifiers = kShift | kControl | kOption | kCommand;

inline constexpr unsigned kDefaultModifiers = kControl | kOption;
inline constexpr int kDefaultKey = 'R';

// "0"-"9" or "A"-"Z".
bool isAcceptedKey(int key);

// Empty when `key` is 0; otherwise the chord as a Linux desktop writes it: "Ctrl" for control,
// "Alt" for option, "Shift" for shift and "Super" for command, in that order, then the key, joined
// by "+" ("Ctrl+Alt+R").
std::string describeChord(unsigned modifiers, int key);

} // namespace quavermint::hotkey
