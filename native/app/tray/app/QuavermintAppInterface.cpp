// The application's faces: the popup panel with its settings window, the floating overlay and the
// tray (StatusNotifierItem or XEmbed icon); their creation, the overlay's placement and their deletion at shutdown.
#include "app/tray/app/QuavermintApp.h"

#include "app/tray/app/PanelSettingsWindow.h"
#include "app/tray/icon/ProductWebsite.h"
#include "app/tray/app/AppTray.h"
#include "app/tray/overlay/FloatingOverlay.h"
#include "app/tray/overlay/OverlayPlacement.h"
#include "app/tray/panel/TrayPopupPanel.h"
#include "app/tray/screen/WorkArea.h"
#include "app/tray/welcome/WelcomeWindow.h"
#include "core/log/Log.h"
#include "core/telemetry/Sentry.h"

namespace quavermint {

// The order follows the references: the settings window and the tray are both built on
// `*popupPanel`, so the panel has to exist before either, and it has to outlive the tray. The
// panel and the overlay are also built on `state`, which the refresh methods below later pass to
// them again.
void QuavermintApp::createInterface(TrayPopupPanel::Services panelServices)
{
    // 18.
    popupPanel = std::make_unique<TrayPopupPanel>(state, std::move(panelServices));
    SettingsSectionServices settingsServices;
    settingsServices.soundServer = soundServer.get();
    popupPanel->setSettings(std::make_unique<PanelSettingsWindow>(*popupPanel, std::move(settingsServices)));
    // 19. The overlay's own close button is inside the window that hiding takes off the desktop:
    // hidden from the message queue, after its click has been handled.
    floatingOverlay = std::make_unique<FloatingOverlay>(state);
    // The queued step holds a weak pointer instead of `this`, because the message may be delivered
    // after the application object is gone; `lock()` then yields null and nothing is done.
    floatingOverlay->onHide = [weak = std::weak_ptr<QuavermintApp*>(alive)] {
        juce::MessageManager::callAsync([weak] {
            if (const auto app = weak.lock()) {
                (*app)->setOverlayEnabled(false);
                QM_LOG_INFO("Overlay: user clicked ×");
            }
        });
    };
    // 20.
    appTray = std::make_unique<AppTray>(kVersion, *popupPanel);
    // The rectangle is optional and is passed on as it comes, so the panel is also told when there
    // is no icon to keep clear of.
    appTray->panelDropDown().onShowing = [this](std::optional<juce::Rectangle<int>> icon) {
        popupPanel->keepClearOf(icon);
    };
    auto& menu = appTray->menu();
    // The menu callbacks capture plain `this`: the menu belongs to `appTray`, which
    // deleteInterface() drops while the application object still exists.
    menu.isUpdateAvailable = [this] { return isUpdateAvailable(); };
    menu.availableUpdateVersion = [this] { return availableUpdateVersion(); };
    menu.onCheckForUpdates = [this] { checkForUpdates(); };
    menu.isOverlayEnabled = [this] { return isOverlayEnabled(); };
    menu.onSetOverlayEnabled = [this](bool enable) { setOverlayEnabled(enable); };
    menu.onQuit = [this] { systemRequestedQuit(); };
    menu.onOpenWebPage = [](const std::string& path) { openProductPage(QUAVERMINT_SITE_ADDRESS, path); };
    const juce::ScopedLock hold(state.lock);
    appTray->setRecordingAppearance(state.indicatorStyle, juce::Colour(state.indicatorColour));
}

// Each pointer may already be null, so this also works when the interface was never created or is
// deleted twice. storeOverlayPosition() does nothing once the overlay is off the desktop, so a
// position worth keeping must be stored before this runs.
void QuavermintApp::deleteInterface()
{
    welcomeWindow.reset();
    appTray.reset(); // it shows the panel, so it goes first
    if (floatingOverlay != nullptr && floatingOverlay->isOnDesktop()) {
        floatingOverlay->removeFromDesktop();
    }
    floatingOverlay.reset();
    popupPanel.reset();
}

// The null check lets callers refresh before the panel is created and after it is deleted. The
// lock is held for the whole update, so the panel reads one consistent state.
void QuavermintApp::refreshPanel()
{
    if (popupPanel == nullptr) {
        return;
    }
    const juce::ScopedLock hold(state.lock);
    popupPanel->updateFromState(state);
}

void QuavermintApp::refreshOverlay()
{
    if (floatingOverlay == nullptr) {
        return;
    }
    const juce::ScopedLock hold(state.lock);
    floatingOverlay->updateFromState(state);
}

// Showing places the window first, so that it appears where it belongs, and fills it from the
// state at once instead of waiting for the next refresh.
void QuavermintApp::showOverlay(bool show)
{
    if (floatingOverlay == nullptr) {
        return;
    }
    if (show) {
        placeOverlay();
    } else if (floatingOverlay->isOnDesktop()) {
        // Stored before the removal, since storeOverlayPosition() returns early for a window that
        // is not on the desktop.
        storeOverlayPosition();
        floatingOverlay->removeFromDesktop();
    }
    floatingOverlay->setVisible(show);
    if (show) {
        refreshOverlay();
    }
}

void QuavermintApp::placeOverlay()
{
    // -1 stands for a missing value, and both coordinates must be zero or more to count as stored:
    // (0, 0) is restored, while (1200, -1) gets the standard place.
    const int storedX = settingsFile != nullptr ? settingsFile->getIntValue("overlayX", -1) : -1;
    const int storedY = settingsFile != nullptr ? settingsFile->getIntValue("overlayY", -1) : -1;
    // A repeated show keeps the window that is already on the desktop and only positions it again.
    if (!floatingOverlay->isOnDesktop()) {
        floatingOverlay->addToDesktop(juce::ComponentPeer::windowIsTemporary
                                      | juce::ComponentPeer::windowHasDropShadow);
    }
    floatingOverlay->setAlwaysOnTop(true);
    const int width = floatingOverlay->getWidth();
    const int height = floatingOverlay->getHeight();
    if (storedX >= 0 && storedY >= 0) {
        const juce::Point<int> stored{storedX, storedY};
        // The work area is asked for at the stored point, not taken from the primary screen, so
        // the restored place is worked out for the area around that point.
        floatingOverlay->setTopLeftPosition(
            overlayplacement::restored(stored, screen::workAreaAt(stored), width, height));
    } else if (const auto workArea = screen::primaryWorkArea()) {
        // When no primary work area is reported either, the overlay keeps the position it has.
        floatingOverlay->setTopLeftPosition(overlayplacement::standard(*workArea, width));
    }
}

void QuavermintApp::storeOverlayPosition()
{
    if (floatingOverlay == nullptr || !floatingOverlay->isOnDesktop() || settingsFile == nullptr) {
        return;
    }
    const juce::ScopedLock hold(state.lock);
    const auto position = floatingOverlay->getLastPosition();
    settingsFile->setValue("overlayX", position.x);
    settingsFile->setValue("overlayY", position.y);
}

void QuavermintApp::openWelcome()
{
    QM_LOG_INFO("First launch: showing welcome window");
    sentry::captureFunnelEvent("funnel.welcome.shown");
    // The old window is dropped first; assigning directly would build the new one while the old
    // still existed.
    welcomeWindow.reset();
    welcomeWindow = std::make_unique<WelcomeWindow>(QUAVERMINT_SITE_ADDRESS);
    welcomeWindow->onDone = [this] { onWelcomeGetStarted(); };
}

} // namespace quavermint
