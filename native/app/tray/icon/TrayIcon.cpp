#include "app/tray/icon/TrayIcon.h"

#include "app/tray/icon/PointerPosition.h"
#include "core/log/Log.h"

#include <utility>

namespace quavermint {

namespace {

// Under the glyph of an opaque window until the tray's own background has been read.
constexpr juce::uint32 kLightTrayBackground = 0xffeeeeee;
constexpr juce::uint32 kDarkTrayBackground = 0xff303030;
constexpr juce::Point<int> kOffScreen{-100, -100};
constexpr int kMinimumSide = 22;

trayicon::GlyphTone toneFor(const SystemTrayHost& host)
{
    return wantsLightGlyph(host) ? trayicon::GlyphTone::light : trayicon::GlyphTone::dark;
}

} // namespace

TrayIcon::TrayIcon(juce::String appVersion) : TrayIcon(std::move(appVersion), findSystemTray()) {}

TrayIcon::TrayIcon(juce::String appVersion, const SystemTrayHost& trayHost)
    : TrayIcon(std::make_unique<TrayMenuCommands>(std::move(appVersion)), std::make_unique<PanelDropDown>(), nullptr,
               nullptr, trayHost)
{
}

TrayIcon::TrayIcon(TrayMenuCommands& sharedCommands, PanelDropDown& sharedDropDown, const SystemTrayHost& trayHost)
    : TrayIcon(nullptr, nullptr, &sharedCommands, &sharedDropDown, trayHost)
{
}

TrayIcon::TrayIcon(std::unique_ptr<TrayMenuCommands> commandsOfItsOwn, std::unique_ptr<PanelDropDown> dropDownOfItsOwn,
                   TrayMenuCommands* sharedCommands, PanelDropDown* sharedDropDown, const SystemTrayHost& trayHost)
    : ownCommands(std::move(commandsOfItsOwn)),
      ownDropDown(std::move(dropDownOfItsOwn)),
      commands(sharedCommands != nullptr ? sharedCommands : ownCommands.get()),
      dropDown(sharedDropDown != nullptr ? sharedDropDown : ownDropDown.get()),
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
    dock();
}

void TrayIcon::dock()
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
    // Opaque before the window exists: JUCE gives an opaque component a window without alpha, of
    // the depth a tray that does not compose its icons gives their parents.
    const bool composed = composesIcons(host);
    setOpaque(!composed);
    addToDesktop(juce::ComponentPeer::windowIsTemporary);
    // Once only: every setIconImage docks the window again.
    setIconImage(shownImage, shownImage);
    XEmbedIconWindow::BackdropSink onBackdrop;
    if (!composed) {
        onBackdrop = [this](const juce::Image& image) { takeBackdrop(image); };
    }
    embedding = std::make_unique<XEmbedIconWindow>(reinterpret_cast<unsigned long>(getWindowHandle()),
                                                   kMinimumSide, std::move(onBackdrop));
    embedding->afterMove();
    docked = true;
    QM_LOG_INFO("TrayIcon: docked in the system tray (manager window 0x{:x}, {} glyph, {})", host.manager,
                lightGlyph ? "light" : "dark", composed ? "composed by the tray" : "on the tray's background");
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

void TrayIcon::takeBackdrop(const juce::Image& image)
{
    backdrop = image;
    faces.setTone(trayicon::toneOn(backdrop));
    repaint();
}

void TrayIcon::paint(juce::Graphics& g)
{
    if (isOpaque()) {
        if (backdrop.isValid()) {
            g.drawImage(backdrop, getLocalBounds().toFloat());
        } else {
            g.fillAll(juce::Colour(lightGlyph ? kDarkTrayBackground : kLightTrayBackground));
        }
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
        commands->showMenu();
        return;
    }
    dropDown->toggleUnder(pointerPositionOnScreen().value_or(event.getScreenPosition()),
                          windowBoundsOnScreen(reinterpret_cast<unsigned long>(getWindowHandle())));
}

} // namespace quavermint
