#pragma once

// The X11 system tray of a display, looked up before the icon docks: the owner of the selection
// "_NET_SYSTEM_TRAY_S<screen>", the depth of the visual it asks its icons to use
// ("_NET_SYSTEM_TRAY_VISUAL") and, when it publishes "_NET_SYSTEM_TRAY_COLORS", whether its icons
// stand on a dark background. Uses a connection of its own, so it works before and beside JUCE's.
// Any thread.

#include <optional>
#include <string>

namespace quavermint {

struct SystemTrayHost {
    bool present = false;          // the selection has an owner
    unsigned long manager = 0;     // the owner's window id
    std::optional<bool> darkTray;  // from the tray's foreground colour; unset when it gives none
    std::optional<int> visualDepth; // of the tray's visual; unset when it names none
};

// The tray draws its icons' windows with their alpha over its own background: it asks for a visual
// with an alpha channel. Otherwise an icon's window is opaque and must draw the tray's background
// under its glyph itself.
bool composesIcons(const SystemTrayHost& host);

// The tray of `displayName` (empty: $DISPLAY). Absent when the display cannot be opened.
SystemTrayHost findSystemTray(const std::string& displayName = {});

// The glyph before the icon has seen what is behind it: light unless the tray says its background
// is light.
bool wantsLightGlyph(const SystemTrayHost& host);

} // namespace quavermint
