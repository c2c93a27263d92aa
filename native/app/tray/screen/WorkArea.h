#pragma once

// The part of a display that the application's windows may cover: the desktop's work area, which
// leaves out docked bars (the tray among them), within the display; the whole display when the
// desktop publishes none. JUCE reports the whole display as its user area on Linux and ignores the
// work area, so a window clamped to JUCE's area slides under the bars and can cover the tray icon.
//
// The work area is "_NET_WORKAREA" of the current desktop ("_NET_CURRENT_DESKTOP"), read from the
// root window through JUCE's own X connection each time it is asked for, so a bar that comes or
// goes counts at once. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace quavermint::screen {

// The work area of the display that contains `point`; none when no display does.
std::optional<juce::Rectangle<int>> workAreaAt(juce::Point<int> point);
// The work area of the display that contains `point`, or of the primary display when none does;
// none without a display.
std::optional<juce::Rectangle<int>> workAreaAtOrPrimary(juce::Point<int> point);
// The primary display's work area; none without a display.
std::optional<juce::Rectangle<int>> primaryWorkArea();

// The desktop's work area, in logical pixels; none when the desktop publishes none (no window
// manager) or there is no X connection.
std::optional<juce::Rectangle<int>> desktopWorkArea();

// What of `display` the desktop's work area leaves to windows: their intersection; the whole
// display without a work area or when the work area misses the display.
juce::Rectangle<int> workAreaWithin(juce::Rectangle<int> display, std::optional<juce::Rectangle<int>> workArea);

} // namespace quavermint::screen
