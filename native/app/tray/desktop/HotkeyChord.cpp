#include "app/tray/desktop/HotkeyChord.h"

#include <utility>

namespace quavermint::hotkey {

bool isAcceptedKey(int key) {
    return (key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z');
}

std::string describeChord(unsigned modifiers, int key) {
    if (key == 0) {
        return {};
    }
    static constexpr std::pair<unsigned, const char*> kNames[] = {
        {kControl, "Ctrl"}, {kOption, "Alt"}, {kShift, "Shift"}, {kCommand, "Super"}};
    std::string text;
    for (const auto& [bit, name] : kNames) {
        if ((modifiers & bit) != 0) {
            text += name;
            text += '+';
        }
    }
    // Only the accepted keys are ever stored; anything else shows as itself when it is ASCII.
    text += (key > 0 && key < 0x80) ? static_cast<char>(key) : '?';
    return text;
}

} // namespace quavermint::hotkey
