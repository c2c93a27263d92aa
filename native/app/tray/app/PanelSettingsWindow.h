#pragma once

// The popup panel's settings: the settings content and the window that shows it. Every control of
// the content raises the panel's own callback of the same name, so the application binds each
// setting once, on the panel. The window is created on first use, hidden (not destroyed) when the
// user closes it, and destroyed with this object. Message thread only.

#include "app/tray/panel/PanelSettings.h"
#include "app/tray/settingswindow/SettingsSection.h"
#include "app/tray/settingswindow/SettingsWindow.h"

#include <memory>
#include <optional>

class TrayPopupPanel;

namespace quavermint {

class PanelSettingsWindow final : public PanelSettings {
public:
    // `panel` outlives this object (the panel owns it).
    PanelSettingsWindow(TrayPopupPanel& panel, SettingsSectionServices services);
    ~PanelSettingsWindow() override;

    void open() override;
    void setPane(int pane) override;
    void updateFromState(const AppState& state) override;

    SettingsSection& section() { return settingsSection; }
    SettingsWindow* window() const { return settingsWindow.get(); }

private:
    void forwardToPanel(TrayPopupPanel& panel);
    void createWindow();
    void resizeKeepingCentre(int height);
    void askAgainForRequestedSize();

    SettingsSection settingsSection;
    std::unique_ptr<SettingsWindow> settingsWindow;
    // The place and size last asked for around the content; the window manager may report a stale
    // size after it (see askAgainForRequestedSize).
    std::optional<juce::Rectangle<int>> requestedBounds;
    int askedAgain = 0; // since the last request of our own
};

} // namespace quavermint
