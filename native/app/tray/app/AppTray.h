#pragma once

// The application's menu-bar icon on whichever tray the desktop has: a StatusNotifierItem while a
// host shows it, otherwise the XEmbed system tray, otherwise none (TrayChooser picks, and picks
// again when the watcher, its host, the session bus or the X11 tray comes or goes). The XEmbed icon
// exists only while that tray is in use, and docks anew in a tray that replaces the one it was in.
// Both trays share one drop-down of the panel and one menu: the item's Activate drops the panel
// down under the host's point as a click on the XEmbed icon does, its ContextMenu opens the same
// menu there; what they change on the screen is sent to the X server at once. Message thread;
// created after the panel and destroyed before it.

#include "app/tray/icon/PanelDropDown.h"
#include "app/tray/icon/SystemTrayWatch.h"
#include "app/tray/icon/TrayIcon.h"
#include "app/tray/icon/TrayMenuCommands.h"
#include "app/tray/sni/TrayChooser.h"

#include <functional>
#include <memory>
#include <optional>

namespace quavermint {

class AppTray final : private TrayChooser::Actions {
public:
    AppTray(juce::String appVersion, juce::Component& panel);
    ~AppTray() override;
    AppTray(const AppTray&) = delete;
    AppTray& operator=(const AppTray&) = delete;

    // What the menu offers and does, bound by the application.
    TrayMenuCommands& menu() { return commands; }

    // Every tray's faces: the item's and the XEmbed icon's, now and when it comes.
    void setCapturing(bool on);
    void setAttention(bool on);
    void setRecordingAppearance(int style, juce::Colour colour);

    // The panel drops down from an icon: the item is in use, or the XEmbed icon has docked. Without
    // one the application opens the panel as a normal window.
    bool dropsFromIcon() const;
    // The panel at the top right of the primary display, as it opens without a click.
    void showPanelAtDefaultPosition() { dropDown.showAtDefaultPosition(); }
    void reportPanelOpened() { dropDown.reportPanelOpened(); }
    // Every tray's drop-down of the panel (the application tells the panel which icon to keep clear of).
    PanelDropDown& panelDropDown() { return dropDown; }

    // Unset until the chooser has looked for a watcher.
    std::optional<TrayKind> trayInUse() const { return chooser->current(); }
    // The XEmbed icon while that tray is in use; null otherwise.
    TrayIcon* xembedIcon() const { return xembed.get(); }
    const TrayIconFaces& itemFaces() const { return chooser->currentFaces(); }

private:
    void openPanelUnder(juce::Point<int> pointer) override;
    void openMenuAt(juce::Point<int> pointer) override;
    void useTray(TrayKind kind) override;
    void xembedTrayChanged();

    struct Faces {
        bool capturing = false;
        bool attention = false;
        int style = 0;
        juce::Colour colour{TrayIconFaces::kDefaultIndicatorColour};
    };

    TrayMenuCommands commands;
    PanelDropDown dropDown;
    Faces faces; // what a new XEmbed icon shows first
    std::unique_ptr<TrayIcon> xembed;
    unsigned long xembedManager = 0; // the tray window the XEmbed icon docked with
    std::unique_ptr<SystemTrayWatch> trayWatch;
    std::unique_ptr<TrayChooser> chooser; // last: its item calls back into everything above
};

} // namespace quavermint
