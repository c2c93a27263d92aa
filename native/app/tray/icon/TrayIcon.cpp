#include "app/tray/icon/TrayIcon.h"

#include "app/tray/icon/PanelPlacement.h"
#include "app/tray/icon/PointerPosition.h"
#include "core/log/Log.h"
#include "core/telemetry/Sentry.h"

#include <utility>

namespace quavermint {

namespace {

constexpr juce::uint32 kLightTrayBackground = 0xffeeeeee;
constexpr juce::Point<int> kOffScreen{-100, -100};
constexpr int kMinimumSide = 22;

trayicon::GlyphTone toneFor(const SystemTrayHost& host)
{
    return wantsLightGlyph(host) ? trayicon::GlyphTone::light : trayicon::GlyphTone::dark;
}

} // namespace

TrayIcon::TrayIcon(juce::String appVersion) : TrayIcon(std::move(appVersion), findSystemTray()) {}

TrayIcon::TrayIcon(juce::String appVersion, const SystemTrayHost& trayHost)
    : version(std::move(appVersion)),
      host(trayHost),
      lightGlyph(wantsLightGlyph(trayHost)),
      faces(toneFor(trayHost),
            [this](TrayIconFaces::Face, const juce::Image& image) {
                shownImage = image;
                repaint();
            },
            [this](bool run) {
                if (run) {
                    startTimer(TrayIconFaces::kBlinkIntervalMs);
                } else {
                    stopTimer();
                }
            })
{
    if (!host.present) {
        QM_LOG_WARN("TrayIcon: no system tray on this display (no owner of _NET_SYSTEM_TRAY_S0); the panel "
                    "opens as a window from a second launch or the hot key");
        return;
    }
    // The window must never reach the window manager: mapped as a normal top-level it races the
    // tray's reparenting, and the window manager keeps it as a stray window of its own. An
    // override-redirect window, off screen until the tray takes it in, is left to the tray alone.
    setBounds(kOffScreen.x, kOffScreen.y, kMinimumSide, kMinimumSide);
    addToDesktop(juce::ComponentPeer::windowIsTemporary);
    // Once only: every setIconImage docks the window again.
    setIconImage(shownImage, shownImage);
    embedding = std::make_unique<XEmbedIconWindow>(reinterpret_cast<unsigned long>(getWindowHandle()),
                                                   kMinimumSide);
    embedding->afterMove();
    docked = true;
    QM_LOG_INFO("TrayIcon: docked in the system tray (manager window 0x{:x}, {} glyph)", host.manager,
                lightGlyph ? "light" : "dark");
}

TrayIcon::~TrayIcon()
{
    stopTimer();
}

void TrayIcon::moved()
{
    if (embedding) {
        embedding->afterMove();
    }
}

void TrayIcon::resized()
{
    moved();
}

void TrayIcon::paint(juce::Graphics& g)
{
    if (!lightGlyph) {
        // The window is opaque: a light tray needs a light ground under the dark glyph.
        g.fillAll(juce::Colour(kLightTrayBackground));
    }
    const int side = juce::jmin(getWidth(), getHeight());
    if (side <= 0 || !shownImage.isValid()) {
        return;
    }
    const auto area = getLocalBounds().withSizeKeepingCentre(side, side).toFloat();
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    g.drawImage(shownImage, area, juce::RectanglePlacement::centred);
}

void TrayIcon::mouseDown(const juce::MouseEvent& event)
{
    // Bringing the application to the foreground has no meaning for a tray program on X11.
    if (event.mods.isPopupMenu()) {
        showMenu();
        return;
    }
    togglePanelUnder(pointerPositionOnScreen().value_or(event.getScreenPosition()));
}

void TrayIcon::togglePanelUnder(juce::Point<int> pointer)
{
    if (panel == nullptr) {
        return;
    }
    if (panel->isVisible() && panel->isOnDesktop()) {
        panel->setVisible(false);
        return;
    }
    std::optional<juce::Rectangle<int>> userArea;
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForPoint(pointer)) {
        userArea = display->userArea;
    }
    showPanelAt(panelplacement::belowPointer(pointer, panel->getWidth(), panel->getHeight(), userArea));
}

void TrayIcon::showPopupAtDefaultPosition()
{
    if (panel == nullptr) {
        return;
    }
    const auto* primary = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    if (primary == nullptr) {
        return;
    }
    showPanelAt(panelplacement::topRightOf(primary->userArea, panel->getWidth(), panel->getHeight()));
}

void TrayIcon::showPanelAt(juce::Point<int> topLeft)
{
    if (!panel->isOnDesktop()) {
        panel->addToDesktop(juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowHasDropShadow,
                            nullptr);
    }
    panel->setTopLeftPosition(topLeft);
    panel->setVisible(true);
    panel->toFront(true);
    reportPanelOpened();
}

void TrayIcon::reportPanelOpened()
{
    if (panelOpenedReported) {
        return;
    }
    panelOpenedReported = true;
    sentry::captureFunnelEvent("funnel.panel_opened");
}

std::vector<TrayIconMenu::Entry> TrayIcon::menuEntries() const
{
    TrayIconMenu::Facts facts;
    facts.appVersion = version.toStdString();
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

void TrayIcon::runMenuAction(TrayIconMenu::Action action)
{
    switch (action) {
    case TrayIconMenu::Action::installUpdate:
    case TrayIconMenu::Action::checkForUpdates:
        if (onCheckForUpdates) {
            onCheckForUpdates();
        }
        return;
    case TrayIconMenu::Action::toggleOverlay:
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

void TrayIcon::showMenu()
{
    juce::PopupMenu menu;
    for (const auto& entry : menuEntries()) {
        menu.addItem(static_cast<int>(entry.action), juce::String::fromUTF8(entry.text.c_str()), true, entry.ticked);
        if (entry.separatorAfter) {
            menu.addSeparator();
        }
    }
    menu.showMenuAsync(juce::PopupMenu::Options(),
                       [safe = juce::Component::SafePointer<TrayIcon>(this)](int picked) {
                           if (safe != nullptr && picked != 0) {
                               safe->runMenuAction(static_cast<TrayIconMenu::Action>(picked));
                           }
                       });
}

void TrayIcon::showAbout()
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
    box->enterModalState(true,
                         juce::ModalCallbackFunction::create(
                             [safe = juce::Component::SafePointer<TrayIcon>(this)](int result) {
                                 if (result == kVisitWebsite && safe != nullptr && safe->onOpenWebPage) {
                                     safe->onOpenWebPage("/");
                                 }
                             }),
                         true);
}

} // namespace quavermint
