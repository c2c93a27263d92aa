#pragma once

// Hands a take file to the desktop as a file drag (XDND, offered as a percent-encoded
// text/uri-list for copying), so that any application that takes dropped files receives it.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace quavermint {

// Starts the drag from `source`, which must be on screen, from inside its mouse-drag handler.
// Message thread. False when the drag cannot start (no peer, no X display, the selection refused):
// onEnd is then never called and nothing is left behind. Otherwise onEnd is called exactly once,
// on the message thread, when the drag ends: true when a drop target accepted the file; false after
// Escape, a release over no target or over one that refused. The drag runs on JUCE's message loop
// (a timer of its own) and never blocks it; a drag still running when JUCE shuts down is dropped
// without a call.
bool beginTakeFileDrag(juce::Component& source, const juce::File& file, std::function<void(bool dropped)> onEnd);

} // namespace quavermint
