#include "app/tray/app/AppTray.h"

#include <utility>

namespace quavermint {

AppTray::AppTray(juce::String appVersion, juce::Component& panel, std::function<SystemTrayHost()> findXEmbedTray)
    : findTray(std::move(findXEmbedTray)), commands(std::move(appVersion)), dropDown(&panel)
{
    TrayChooser::Actions& actions = *this;
    chooser = std::make_unique<TrayChooser>(actions, [this] { return findTray().present; });
}

AppTray::~AppTray()
{
    chooser.reset(); // no choice nor click arrives after this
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

void AppTray::useTray(TrayKind kind)
{
    if (kind != TrayKind::xembed) {
        xembed.reset();
        return;
    }
    if (xembed != nullptr) {
        return;
    }
    xembed = std::make_unique<TrayIcon>(commands, dropDown, findTray());
    xembed->setRecordingAppearance(faces.style, faces.colour);
    xembed->setCapturing(faces.capturing);
    xembed->setAttention(faces.attention);
}

} // namespace quavermint
