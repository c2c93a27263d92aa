#include "app/tray/app/AppTray.h"

#include "app/tray/icon/WindowRequests.h"
#include "core/log/Log.h"

#include <utility>

namespace quavermint {

AppTray::AppTray(juce::String appVersion, juce::Component& panel)
    : commands(std::move(appVersion)), dropDown(&panel)
{
    trayWatch = std::make_unique<SystemTrayWatch>([this](const SystemTrayHost&) { xembedTrayChanged(); });
    TrayChooser::Actions& actions = *this;
    chooser = std::make_unique<TrayChooser>(actions, [this] { return trayWatch->current().present; });
}

AppTray::~AppTray()
{
    chooser.reset(); // no choice nor click arrives after this
    trayWatch.reset();
    xembed.reset();
}

void AppTray::setCapturing(bool on)
{
    faces.capturing = on;
    chooser->setCapturing(on);
    if (xembed != nullptr) {
        xembed->setCapturing(on);
    }
}

void AppTray::setAttention(bool on)
{
    faces.attention = on;
    chooser->setAttention(on);
    if (xembed != nullptr) {
        xembed->setAttention(on);
    }
}

void AppTray::setRecordingAppearance(int style, juce::Colour colour)
{
    faces.style = style;
    faces.colour = colour;
    chooser->setRecordingAppearance(style, colour);
    if (xembed != nullptr) {
        xembed->setRecordingAppearance(style, colour);
    }
}

bool AppTray::dropsFromIcon() const
{
    const auto kind = chooser->current();
    if (kind == TrayKind::statusNotifierItem) {
        return true;
    }
    return xembed != nullptr && xembed->isDocked();
}

void AppTray::openPanelUnder(juce::Point<int> pointer)
{
    dropDown.toggleUnder(pointer);
    sendWindowRequestsNow(); // no X event follows a click that came over D-Bus
}

void AppTray::openMenuAt(juce::Point<int> pointer)
{
    commands.showMenu(pointer);
    sendWindowRequestsNow();
}

void AppTray::useTray(TrayKind kind)
{
    const auto& tray = trayWatch->current();
    if (kind != TrayKind::xembed) {
        xembed.reset();
    } else if (xembed == nullptr || xembedManager != tray.manager) {
        // JUCE's tray icon docks only when it is made: a tray that replaced the one the icon was in
        // gets a new icon.
        xembed.reset();
        xembed = std::make_unique<TrayIcon>(commands, dropDown, tray);
        xembedManager = tray.manager;
        xembed->setRecordingAppearance(faces.style, faces.colour);
        xembed->setCapturing(faces.capturing);
        xembed->setAttention(faces.attention);
    }
    sendWindowRequestsNow(); // the choice can follow a change on the bus, with no X event after it
}

void AppTray::xembedTrayChanged()
{
    chooser->xembedTrayChanged();
    if (chooser->current() == TrayKind::xembed && xembedManager != trayWatch->current().manager) {
        QM_LOG_INFO("Tray: another XEmbed system tray took over; the icon docks there");
        useTray(TrayKind::xembed);
    }
}

} // namespace quavermint
