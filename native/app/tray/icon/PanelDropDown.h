#pragma once

// The popup panel dropping down from the menu-bar icon, whichever tray shows the icon: under the
// pointer after a click (kept inside the work area of the display under it), or at the top right of
// the primary display. Reports "funnel.panel_opened" the first time the panel opens in its life.
// Message thread; does not own the panel, which must outlive it or be unset first.

#include <juce_gui_basics/juce_gui_basics.h>

namespace quavermint {

class PanelDropDown final {
public:
    explicit PanelDropDown(juce::Component* panelToShow = nullptr) : panel(panelToShow) {}

    // Null: nothing opens.
    void setPanel(juce::Component* panelToShow) { panel = panelToShow; }
    juce::Component* shownPanel() const { return panel; }

    // A click on the icon with the pointer here: hides the panel when it shows, otherwise drops it
    // down under the pointer.
    void toggleUnder(juce::Point<int> pointer);
    // The panel at the top right of the primary display.
    void showAtDefaultPosition();
    // "funnel.panel_opened", the first time only.
    void reportPanelOpened();

private:
    void showAt(juce::Point<int> topLeft);

    juce::Component* panel = nullptr;
    bool panelOpenedReported = false;
};

} // namespace quavermint
