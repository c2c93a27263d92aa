/*
 * Shows and hides the popup panel: both ways of opening compute a position and meet in showAt(),
 * which tells onShowing, creates the window if needed, places the panel and raises it.
 */
#include "app/tray/icon/PanelDropDown.h"

#include "app/tray/icon/PanelPlacement.h"
#include "app/tray/screen/WorkArea.h"
#include "core/telemetry/Sentry.h"

namespace quavermint {

void PanelDropDown::toggleUnder(juce::Point<int> pointer, std::optional<juce::Rectangle<int>> icon)
{
    if (panel == nullptr) {
        return;
    }
    // Visibility alone is not enough: a component can be marked visible without having a desktop
    // window, and then the click should open it.
    if (panel->isVisible() && panel->isOnDesktop()) {
        panel->setVisible(false);
        return;
    }
    const auto workArea = screen::workAreaAt(pointer);
    showAt(panelplacement::belowPointer(pointer, panel->getWidth(), panel->getHeight(), workArea, icon), icon);
}

void PanelDropDown::showAtDefaultPosition()
{
    if (panel == nullptr) {
        return;
    }
    const auto workArea = screen::primaryWorkArea();
    if (!workArea) {
        return;
    }
    showAt(panelplacement::topRightOf(*workArea, panel->getWidth(), panel->getHeight()), std::nullopt);
}

void PanelDropDown::showAt(juce::Point<int> topLeft, std::optional<juce::Rectangle<int>> icon)
{
    if (onShowing) {
        onShowing(icon);
    }
    // Hiding leaves the desktop window in place, so later openings normally reuse it.
    if (!panel->isOnDesktop()) {
        panel->addToDesktop(juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowHasDropShadow,
                            nullptr);
    }
    // Placed while still hidden, so it does not flash at its old position.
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
