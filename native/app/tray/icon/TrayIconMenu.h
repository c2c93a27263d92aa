#pragma once

// The entries of the menu-bar icon's right-click menu, from what the application reports. Plain
// values, so the menu is tested without a display; TrayIcon turns them into a juce::PopupMenu.

#include <optional>
#include <string>
#include <vector>

namespace quavermint {

struct TrayIconMenu {
    enum class Action { installUpdate = 1, toggleOverlay, about, checkForUpdates, quit };

    struct Entry {
        std::string text;
        Action action;
        bool ticked = false;
        bool separatorAfter = false;

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    // What the application reports; an unset field means the application cannot tell, and its
    // entry is left out.
    struct Facts {
        std::string appVersion;
        std::optional<bool> updateAvailable;
        std::string updateVersion; // empty: unknown
        std::optional<bool> overlayEnabled;
    };

    // "Install Update (v<version>)..." (only with an update), "Show Floating Recorder" (ticked when
    // the overlay is on), "About Quavermint v<version>", "Check for Updates...", "Quit Quavermint".
    static std::vector<Entry> entries(const Facts& facts);

    // The About box's message.
    static std::string aboutMessage(const std::string& appVersion);
};

} // namespace quavermint
