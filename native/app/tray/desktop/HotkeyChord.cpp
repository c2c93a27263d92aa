#include "app/tray/desktop/HotkeyChord.h"

namespace quavermint::hotkey {

bool isAcceptedKey(int key) {
    return (key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z');
}

std::string describeChord(unsigned modifiers, int key) {
    if (key == 0) {
        return {};
    }
    std::string text;
    if ((modifiers & kControl) != 0) {
        text += "\u2303";
    }
    if ((modifiers & kOption) != 0) {
        text += "\u2325";
    }
    if ((modifiers & kShift) != 0) {
        text += "\u21e7";
    }
    if ((modifiers & kCommand) != 0) {
        text += "\u2318";
    }
    // Only the accepted keys are ever stored; anything else shows as itself when it is ASCII.
    text += (key > 0 && key < 0x80) ? static_cast<char>(key) : '?';
    return text;
}

} // namespace quavermint::hotkey
