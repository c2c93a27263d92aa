#pragma once

// The X11 system tray of a display, looked up before the icon docks: the owner of the selection
// "_NET_SYSTEM_TRAY_S<screen>" and, when the tray publishes "_NET_SYSTEM_TRAY_COLORS", whether its
// icons stand on a dark background. Uses a connection of its own, so it works before and beside
// JUCE's. Any thread.

#include <optional>
#include <string>

namespace quavermint {

struct SystemTrayHost {
    bool present = false;          // the selection has an owner
    unsigned long manager = 0;     // the owner's window id
    std::optional<bool> darkTray;  // from the tray's foreground colour; unset when it gives none
};

// The tray of `displayName` (empty: $DISPLAY). Absent when the display cannot be opened.
SystemTrayHost findSystemTray(const std::string& displayName = {});

// A light glyph unless the tray says its background is light: an XEmbed icon's window is opaque and
// shows black where nothing is drawn, so a tray that says nothing gets the light glyph on black.
bool wantsLightGlyph(const SystemTrayHost& host);

} // namespace quavermint
