#pragma once

// The application's icon in the X11 system tray (XEmbed, through JUCE's SystemTrayIconComponent):
// shows the faces of TrayIconFaces, drops the popup panel down under the pointer on a left click
// and opens its menu on a right click. The application creates it after the panel, hands it the
// panel, binds the callbacks and calls setCapturing / setAttention as its state changes. Message
// thread only; destroyed before the panel.
//
// JUCE docks the window again on every setIconImage, so the image is set once at construction and
// every later face is drawn by paint(). Without a tray on the display nothing docks: the log says so
// and the application opens the panel as a normal window instead (second launch, hot key).

#include "app/tray/icon/SystemTrayHost.h"
#include "app/tray/icon/TrayIconFaces.h"
#include "app/tray/icon/TrayIconMenu.h"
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
    ~TrayIcon() override;

    // --- bound by the application; an unbound one leaves its entry out or does nothing -----------
    std::function<bool()> isUpdateAvailable;
    std::function<juce::String()> availableUpdateVersion;
    std::function<void()> onCheckForUpdates;
    std::function<bool()> isOverlayEnabled;
    std::function<void(bool enable)> onSetOverlayEnabled;
    std::function<void()> onQuit;
    // Opens a page of the product web site ("/" for the About box's "Visit Website").
    std::function<void(const std::string& path)> onOpenWebPage;

    // The panel the icon shows and hides (not owned); null: clicks do nothing.
    void setPanel(juce::Component* panelToShow) { panel = panelToShow; }

    void setCapturing(bool on) { faces.setCapturing(on); }
    void setAttention(bool on) { faces.setAttention(on); }
    void setRecordingAppearance(int style, juce::Colour colour) { faces.setRecordingAppearance(style, colour); }

    // The panel at the top right of the primary display (second launch, notification action, after
    // the welcome window).
    void showPopupAtDefaultPosition();
    // "funnel.panel_opened", the first time in this icon's life only.
    void reportPanelOpened();

    // What a right click offers, and what each entry does.
    std::vector<TrayIconMenu::Entry> menuEntries() const;
    void runMenuAction(TrayIconMenu::Action action);

    bool isDocked() const { return docked; }
    const TrayIconFaces& currentFaces() const { return faces; }

    void mouseDown(const juce::MouseEvent& event) override;
    void paint(juce::Graphics& g) override;
    // JUCE rewrites the window's size hints on every move: what the tray needs goes back after it.
    void moved() override;
    void resized() override;

private:
    void timerCallback() override { faces.blinkStep(); }
    void togglePanelUnder(juce::Point<int> pointer);
    void showPanelAt(juce::Point<int> topLeft);
    void showMenu();
    void showAbout();

    juce::String version;
    SystemTrayHost host;
    bool docked = false;
    bool lightGlyph = true;
    bool panelOpenedReported = false;
    juce::Component* panel = nullptr;
    juce::Image shownImage;
    std::unique_ptr<XEmbedIconWindow> embedding;
    TrayIconFaces faces;
};

} // namespace quavermint
