#pragma once

// An editor embedded in a workstation's window gets no keyboard input of its own: the X input focus
// stays with the workstation's window, and JUCE's VST3 wrapper forwards no keys. A text field that
// the user types into takes the X input focus onto the editor's window while it is open; a click
// outside the editor gives it back to the workstation as usual.

#include <juce_gui_basics/juce_gui_basics.h>

namespace quavermint {

// Moves the X input focus to the native window of `component`'s peer. Message thread. False when
// the component is not on an X display (no peer, the window not mapped, no display).
bool takeX11InputFocus(juce::Component& component);

} // namespace quavermint
