#pragma once

#include "app/tray/state/AppState.h"

// The popup panel's settings content and the window that shows it, as the panel drives them. The
// panel owns one (set by the application once the settings window exists) and destroys it with
// itself. Message thread only.
class PanelSettings {
public:
    virtual ~PanelSettings() = default;
    // Shows the settings window in front, with focus; creates it on first use.
    virtual void open() = 0;
    // Switches the sidebar to a pane (3: "System").
    virtual void setPane(int pane) = 0;
    // The state, with the AppState lock held by the caller; only while the service answers.
    virtual void updateFromState(const quavermint::AppState& state) = 0;
};
