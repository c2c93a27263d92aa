/*
 * Collects facts through the bound callbacks, shows the resulting entries as a popup menu and
 * carries out the picked one. An action's enum value serves as the menu item's id, so the number
 * JUCE hands back converts straight into the argument of run(). The menu and the About box both
 * finish asynchronously, so their callbacks reach this object only through a weak pointer to
 * `alive`.
 */
#include "app/tray/icon/TrayMenuCommands.h"

#include <memory>

namespace quavermint {

std::vector<TrayIconMenu::Entry> TrayMenuCommands::entries() const
{
    TrayIconMenu::Facts facts;
    facts.appVersion = version.toStdString();
    // An unbound callback leaves the optional unset, which drops the entry. The version is asked
    // for only once update state can be known.
    if (isUpdateAvailable) {
        facts.updateAvailable = isUpdateAvailable();
        if (availableUpdateVersion) {
            facts.updateVersion = availableUpdateVersion().toStdString();
        }
    }
    if (isOverlayEnabled) {
        facts.overlayEnabled = isOverlayEnabled();
    }
    return TrayIconMenu::entries(facts);
}

void TrayMenuCommands::run(TrayIconMenu::Action action)
{
    switch (action) {
    // Installing and checking share one callback, so the bound function has to handle both cases.
    case TrayIconMenu::Action::installUpdate:
    case TrayIconMenu::Action::checkForUpdates:
        if (onCheckForUpdates) {
            onCheckForUpdates();
        }
        return;
    case TrayIconMenu::Action::toggleOverlay:
        // The overlay's state is read again at the click, so the toggle acts on the present state
        // and not on the tick drawn when the menu opened.
        if (onSetOverlayEnabled && isOverlayEnabled) {
            onSetOverlayEnabled(!isOverlayEnabled());
        }
        return;
    case TrayIconMenu::Action::about:
        showAbout();
        return;
    case TrayIconMenu::Action::quit:
        if (onQuit) {
            onQuit();
        }
        return;
    }
}

void TrayMenuCommands::showMenu(std::optional<juce::Point<int>> point)
{
    juce::PopupMenu menu;
    for (const auto& entry : entries()) {
        menu.addItem(static_cast<int>(entry.action), juce::String::fromUTF8(entry.text.c_str()), true, entry.ticked);
        if (entry.separatorAfter) {
            menu.addSeparator();
        }
    }
    auto options = juce::PopupMenu::Options();
    if (point) {
        options = options.withTargetScreenArea({point->x, point->y, 1, 1});
    }
    // `picked` is 0 when the menu is dismissed, which is why the actions start at 1. Once the
    // owner is destroyed, lock() gives null and the pick is dropped.
    menu.showMenuAsync(options, [weak = std::weak_ptr<TrayMenuCommands*>(alive)](int picked) {
        if (const auto self = weak.lock(); self != nullptr && picked != 0) {
            (*self)->run(static_cast<TrayIconMenu::Action>(picked));
        }
    });
    // JUCE closes a menu within 10 ms while no window of the process has the focus, and a tray's
    // request focuses nothing of ours: the menu (the modal window it just opened) takes the focus.
    if (auto* menuWindow = juce::Component::getCurrentlyModalComponent()) {
        if (auto* peer = menuWindow->getPeer()) {
            peer->grabFocus();
        }
    }
}

void TrayMenuCommands::showAbout()
{
    // Built by hand so each button has the result it means (JUCE's two-button helper numbers them
    // 1 and 0 in its own order).
    constexpr int kOk = 0;
    constexpr int kVisitWebsite = 1;
    auto* box = new juce::AlertWindow("Quavermint",
                                      juce::String::fromUTF8(TrayIconMenu::aboutMessage(version.toStdString()).c_str()),
                                      juce::MessageBoxIconType::InfoIcon);
    box->addButton("OK", kOk, juce::KeyPress(juce::KeyPress::returnKey));
    box->addButton("Visit Website", kVisitWebsite);
    // The last argument makes JUCE delete the box when it is dismissed, so the plain `new` above
    // needs no matching delete here.
    box->enterModalState(true,
                         juce::ModalCallbackFunction::create([weak = std::weak_ptr<TrayMenuCommands*>(alive)](int result) {
                             const auto self = weak.lock();
                             if (result == kVisitWebsite && self != nullptr && (*self)->onOpenWebPage) {
                                 (*self)->onOpenWebPage("/");
                             }
                         }),
                         true);
}

} // namespace quavermint
