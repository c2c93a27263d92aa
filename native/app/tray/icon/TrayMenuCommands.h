#pragma once

// The menu-bar icon's menu as every tray opens it (a right click on the XEmbed icon, a
// StatusNotifierItem host's ContextMenu): its entries from what the application reports, what each
// entry does, and the About box. The application binds the callbacks; an unbound one leaves its
// entry out or does nothing. Message thread.

#include "app/tray/icon/TrayIconMenu.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quavermint {

class TrayMenuCommands final {
public:
    explicit TrayMenuCommands(juce::String appVersion) : version(std::move(appVersion)) {}
    TrayMenuCommands(const TrayMenuCommands&) = delete;
    TrayMenuCommands& operator=(const TrayMenuCommands&) = delete;

    // --- bound by the application ----------------------------------------------------------------
    std::function<bool()> isUpdateAvailable;
    std::function<juce::String()> availableUpdateVersion;
    std::function<void()> onCheckForUpdates;
    std::function<bool()> isOverlayEnabled;
    std::function<void(bool enable)> onSetOverlayEnabled;
    std::function<void()> onQuit;
    // Opens a page of the product web site ("/" for the About box's "Visit Website").
    std::function<void(const std::string& path)> onOpenWebPage;

    std::vector<TrayIconMenu::Entry> entries() const;
    void run(TrayIconMenu::Action action);
    // The menu, asynchronously: at `point` on the screen, or under the mouse when unset.
    void showMenu(std::optional<juce::Point<int>> point = std::nullopt);

private:
    void showAbout();

    juce::String version;
    // Menus and the About box call back after their owner may be gone.
    std::shared_ptr<TrayMenuCommands*> alive = std::make_shared<TrayMenuCommands*>(this);
};

} // namespace quavermint
