#pragma once

// Which tray shows the application's icon, chosen at start and again whenever either tray comes or
// goes (no restart):
// - a StatusNotifierItem while a host shows it: a watcher runs (KDE Plasma, GNOME with the
//   AppIndicator extension, XFCE's plug-in), took the item and has a host;
// - otherwise the XEmbed system tray, when the display has one (a watcher that refuses the item or
//   has no host, and a session bus that went away, leave the icon there);
// - with neither, no icon: the panel opens as a window (second launch, hot key).
// The log says which. The chooser serves the StatusNotifierItem itself (its faces, blink, status
// and clicks); the XEmbed icon and the panel belong to the application, reached through Actions.
// The item is told the face a message-thread turn ends with, so that a face shown and taken back
// within one turn never reaches the host. Message thread.

#include "app/tray/icon/TrayIconFaces.h"
#include "app/tray/sni/StatusNotifierItem.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quavermint {

enum class TrayKind { statusNotifierItem, xembed, none };

// `itemShown`: a host shows the StatusNotifierItem.
TrayKind chooseTray(bool itemShown, bool xembedTrayPresent);
const char* trayKindText(TrayKind kind);

class TrayChooser final : private juce::AsyncUpdater, private juce::Timer {
public:
    class Actions {
    public:
        virtual ~Actions() = default;
        // The host's click on the item at this screen point: the panel opens under it, kept on
        // the screen as after a click on the XEmbed icon.
        virtual void openPanelUnder(juce::Point<int> pointer) = 0;
        // The host asks for the icon's menu at this screen point.
        virtual void openMenuAt(juce::Point<int> pointer) = 0;
        // Shows the XEmbed icon for `xembed` and takes it away for anything else.
        virtual void useTray(TrayKind kind) = 0;
    };

    // `xembedTrayPresent` tells whether the display has an XEmbed tray (asked at each choice).
    TrayChooser(Actions& actions, std::function<bool()> xembedTrayPresent);
    ~TrayChooser() override;

    // The XEmbed tray came or went: chooses again (once the item has said whether it is shown).
    void xembedTrayChanged();

    // The StatusNotifierItem's faces (the XEmbed icon has its own).
    void setCapturing(bool on) { faces.setCapturing(on); }
    void setAttention(bool on) { faces.setAttention(on); }
    void setRecordingAppearance(int style, juce::Colour colour) { faces.setRecordingAppearance(style, colour); }

    // Unset until the item has said whether a host shows it.
    std::optional<TrayKind> current() const { return kind; }
    const TrayIconFaces& currentFaces() const { return faces; }

private:
    void handleAsyncUpdate() override;
    void timerCallback() override { faces.blinkStep(); }
    void showFace(TrayIconFaces::Face face, const juce::Image& image);
    void publishFace();
    void choose();

    Actions& actions;
    std::function<bool()> xembedTrayPresent;
    std::optional<bool> itemShown;
    std::optional<TrayKind> kind;

    struct ShownFace {
        TrayIconFaces::Face face;
        juce::Image image;
    };
    std::optional<ShownFace> faceToPublish; // the face shown since the item was last told

    struct FromBus { // what the item's thread handed over, taken on the message thread
        std::optional<bool> shown;
        std::vector<juce::Point<int>> activations;
        std::vector<juce::Point<int>> menus;
    };
    std::mutex fromBusMutex;
    FromBus fromBus;

    // Its thread calls into the fields above; made in the constructor's body, after `faces`, whose
    // first face it must not see before it exists.
    std::unique_ptr<sni::StatusNotifierItem> item;
    TrayIconFaces faces;
};

} // namespace quavermint
