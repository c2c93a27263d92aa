#pragma once

// The popup panel dropping down from the menu-bar icon, whichever tray shows the icon: under the
// icon after a click (kept inside the work area of the display under the pointer and off the icon),
// or at the top right of the primary display's work area. Reports "funnel.panel_opened" the first
// time the panel opens in its life. Message thread; does not own the panel, which must outlive it or
// be unset first.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

namespace quavermint {

class PanelDropDown final {
public:
    explicit PanelDropDown(juce::Component* panelToShow = nullptr) : panel(panelToShow) {}

    // Null: nothing opens.
    void setPanel(juce::Component* panelToShow) { panel = panelToShow; }
    juce::Component* shownPanel() const { return panel; }

    // Told, each time the panel is about to show, of the icon it drops from (none at the default
    // position): a panel that changes size while it shows keeps clear of it. May stay empty.
    std::function<void(std::optional<juce::Rectangle<int>> icon)> onShowing;

    // A click on the icon with the pointer here: hides the panel when it shows, otherwise drops it
    // down under the pointer, below `icon` (its place on the screen) when known.
    void toggleUnder(juce::Point<int> pointer, std::optional<juce::Rectangle<int>> icon = std::nullopt);
    // The panel at the top right of the primary display.
    void showAtDefaultPosition();
    // "funnel.panel_opened", the first time only.
    void reportPanelOpened();

private:
    void showAt(juce::Point<int> topLeft, std::optional<juce::Rectangle<int>> icon);

    juce::Component* panel = nullptr;
    bool panelOpenedReported = false;
};

} // namespace quavermint
