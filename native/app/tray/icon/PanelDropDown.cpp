#include "app/tray/icon/PanelDropDown.h"

#include "app/tray/icon/PanelPlacement.h"
#include "core/telemetry/Sentry.h"

#include <optional>

namespace quavermint {

void PanelDropDown::toggleUnder(juce::Point<int> pointer)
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
    showAt(panelplacement::belowPointer(pointer, panel->getWidth(), panel->getHeight(), userArea));
}

void PanelDropDown::showAtDefaultPosition()
{
    if (panel == nullptr) {
        return;
    }
    const auto* primary = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    if (primary == nullptr) {
        return;
    }
    showAt(panelplacement::topRightOf(primary->userArea, panel->getWidth(), panel->getHeight()));
}

void PanelDropDown::showAt(juce::Point<int> topLeft)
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

void PanelDropDown::reportPanelOpened()
{
    if (panelOpenedReported) {
        return;
    }
    panelOpenedReported = true;
    sentry::captureFunnelEvent("funnel.panel_opened");
}

} // namespace quavermint
