#pragma once

// The application's icon in the X11 system tray (XEmbed, through JUCE's SystemTrayIconComponent):
// shows the faces of TrayIconFaces, drops the popup panel down under the pointer on a left click
// and opens its menu on a right click. The panel's drop-down and the menu's commands are its own, or
// ones it shares with the application's other trays (they outlive it). The application hands it the
// panel, binds the commands and calls setCapturing / setAttention as its state changes. Message
// thread only; destroyed before the panel.
//
// JUCE docks the window again on every setIconImage, so the image is set once at construction and
// every later face is drawn by paint(). Without a tray on the display nothing docks: the log says so
// and the application opens the panel as a normal window instead (second launch, hot key).
//
// A tray that composes its icons (it asks for a visual with alpha) gets a window with alpha. Any
// other tray gets an opaque window of the common depth, on which the icon draws the tray's own
// background (read back through the window's parent-relative background) and a glyph in the tone
// that stands out on it.

#include "app/tray/icon/PanelDropDown.h"
#include "app/tray/icon/SystemTrayHost.h"
#include "app/tray/icon/TrayIconFaces.h"
#include "app/tray/icon/TrayIconMenu.h"
#include "app/tray/icon/TrayMenuCommands.h"
#include "app/tray/icon/XEmbedIconWindow.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <memory>
#include <string>

namespace quavermint {

class TrayIcon final : public juce::SystemTrayIconComponent, private juce::Timer {
public:
    // Looks for the tray of the current display first.
    explicit TrayIcon(juce::String appVersion);
    TrayIcon(juce::String appVersion, const SystemTrayHost& host);
    // Shares the application's menu commands and drop-down.
    TrayIcon(TrayMenuCommands& sharedCommands, PanelDropDown& sharedDropDown, const SystemTrayHost& host);
    ~TrayIcon() override;

    // What the menu offers and does, bound by the application.
    TrayMenuCommands& menu() { return *commands; }

    // The panel the icon shows and hides (not owned); null: clicks do nothing.
    void setPanel(juce::Component* panelToShow) { dropDown->setPanel(panelToShow); }

    void setCapturing(bool on) { faces.setCapturing(on); }
    void setAttention(bool on) { faces.setAttention(on); }
    void setRecordingAppearance(int style, juce::Colour colour) { faces.setRecordingAppearance(style, colour); }

    // The panel at the top right of the primary display (second launch, notification action, after
    // the welcome window).
    void showPopupAtDefaultPosition() { dropDown->showAtDefaultPosition(); }
    // "funnel.panel_opened", the first time in the drop-down's life only.
    void reportPanelOpened() { dropDown->reportPanelOpened(); }

    // What a right click offers, and what each entry does.
    std::vector<TrayIconMenu::Entry> menuEntries() const { return commands->entries(); }
    void runMenuAction(TrayIconMenu::Action action) { commands->run(action); }

    bool isDocked() const { return docked; }
    // What the tray shows behind the icon; invalid until read (and always on a composing tray).
    const juce::Image& backdropImage() const { return backdrop; }
    const TrayIconFaces& currentFaces() const { return faces; }

    void mouseDown(const juce::MouseEvent& event) override;
    void paint(juce::Graphics& g) override;
    // JUCE rewrites the window's size hints on every move: what the tray needs goes back after it.
    void moved() override;
    void resized() override;

private:
    TrayIcon(std::unique_ptr<TrayMenuCommands> commandsOfItsOwn, std::unique_ptr<PanelDropDown> dropDownOfItsOwn,
             TrayMenuCommands* sharedCommands, PanelDropDown* sharedDropDown, const SystemTrayHost& host);
    void timerCallback() override { faces.blinkStep(); }
    void dock();
    void takeBackdrop(const juce::Image& image);

    std::unique_ptr<TrayMenuCommands> ownCommands; // null when shared
    std::unique_ptr<PanelDropDown> ownDropDown;    // null when shared
    TrayMenuCommands* commands;
    PanelDropDown* dropDown;
    SystemTrayHost host;
    bool docked = false;
    bool lightGlyph = true;
    juce::Image shownImage;
    juce::Image backdrop;
    std::unique_ptr<XEmbedIconWindow> embedding;
    TrayIconFaces faces;
};

} // namespace quavermint
