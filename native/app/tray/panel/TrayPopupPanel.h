#pragma once

#include "app/picker/LinuxInputs.h"
#include "app/picker/SourcePickerView.h"
#include "app/picker/SourceSection.h"
#include "app/tray/panel/ControlSection.h"
#include "app/tray/panel/PanelSettings.h"
#include "app/tray/panel/RecordSection.h"
#include "app/tray/panel/RequestedBounds.h"
#include "app/tray/panel/StatusSection.h"
#include "app/tray/panel/UpdateBanner.h"
#include "app/tray/state/AppState.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The menu-bar application's control panel: the borderless window that drops down from the tray
// icon. Three faces: the capture view (connected: status, feedback protection, source, record
// controls), the service-down notice with "Start Daemon", and the source picker, which replaces
// the whole content at 600 x 640 while it is open. A header (title, hot key, connection) and a
// footer (links, version, Quit) belong to both closed faces.
//
// It holds no logic about capture or recording: every user action leaves through one of the
// callbacks below, which the application binds once; every change of state comes in through
// updateFromState. It never writes AppState. Message thread only; lives from start-up to shutdown.
class TrayPopupPanel final : public juce::Component, private juce::Timer {
public:
    // A label that reports a click released inside it (the hot-key chord in the header).
    class ClickableLabel final : public juce::Label {
    public:
        std::function<void()> onClick;
        void mouseUp(const juce::MouseEvent& event) override;
    };

    // What the panel is built on. Defaults: this machine's applications and inputs, a 20 Hz timer
    // in the picker.
    struct Services {
        SourcePickerView::Environment picker;
        LinuxInputServices inputs;
    };

    // --- bound by the application (each empty until then; an empty one makes its control do nothing)
    std::function<void()> onStartRecording;
    std::function<void()> onStopRecording;
    std::function<void()> onDiscardRecording;
    std::function<void(juce::uint32 rate)> onSampleRateChanged; // 0: Auto
    std::function<void(int bits)> onBitDepthChanged;
    std::function<void(const juce::File&)> onFolderChanged;
    std::function<void()> onExportLogs;
    std::function<void()> onStartDaemon;
    std::function<void(bool on)> onFeedbackProtectionChanged;
    std::function<void(bool shown)> onOverlayChanged;
    std::function<void(bool chooseApps)> onSourceModeChanged;
    std::function<void(std::vector<quavermint::ChosenApp>)> onChosenAppsChanged;
    std::function<void(bool on, std::string uid, std::string name)> onInputChanged;
    std::function<void(bool on)> onSystemAudioChanged;
    std::function<void(int style)> onIndicatorStyleChanged;
    std::function<void(juce::uint32 argb)> onIndicatorColourChanged;
    std::function<void(const juce::String& mode)> onDaemonModeChanged;
    std::function<void(unsigned modifiers, int key)> onHotkeyChanged; // key 0 clears
    std::function<void(bool listening)> onHotkeyCaptureActive;

    // --- the application's update wrapper, as the banner needs it (empty: no update) -----------
    std::function<bool()> isUpdateAvailable;
    std::function<juce::String()> availableUpdateVersion;
    std::function<void()> onInstallUpdate; // the banner's click: the application's update check
    // Opens a mail or web address. Default: the desktop's handler (xdg-open).
    std::function<void(const juce::String& address)> openAddress;

    explicit TrayPopupPanel(quavermint::AppState& state, Services services = {});
    ~TrayPopupPanel() override;

    // The caller holds the AppState lock for the whole call.
    void updateFromState(const quavermint::AppState& state);
    // Opens (reading the source under the AppState lock) or closes the picker; nothing when
    // unchanged. The caller must not hold the AppState lock when opening.
    void setPickerOpen(bool open);
    // The settings window in front; nothing until the application has set it.
    void openSettings();
    void setSettings(std::unique_ptr<PanelSettings> settings);
    void setMissingChosenApps(const std::vector<std::string>& names);
    // The tray icon the panel drops from, on the screen (none: it opened elsewhere): while it shows,
    // the panel's moves as it changes size never cover the icon.
    void keepClearOf(std::optional<juce::Rectangle<int>> icon);
    void updateLayout();

    // --- observers (the application, tests) -----------------------------------------------------
    bool isPickerOpen() const { return pickerOpen; }
    bool isConnected() const { return connected; }
    SourcePickerView& getPicker() { return picker; }
    StatusSection& getStatusSection() { return statusSection; }
    ControlSection& getControlSection() { return controlSection; }
    SourceSection& getSourceSection() { return sourceSection; }
    RecordSection& getRecordSection() { return recordSection; }
    UpdateBanner& getUpdateBanner() { return updateBanner; }
    ClickableLabel& getHotkeyLabel() { return hotkeyLabel; }
    const juce::Label& getStatusLabel() const { return statusLabel; }
    const juce::Label& getDaemonTitle() const { return daemonTitle; }
    const juce::Label& getDaemonBody() const { return daemonBody; }
    juce::TextButton& getStartDaemonButton() { return startDaemonButton; }
    juce::TextButton& getSettingsButton() { return settingsButton; }
    juce::TextButton& getQuitButton() { return quitButton; }
    juce::HyperlinkButton& getSupportLink() { return supportLink; }
    juce::HyperlinkButton& getGuidesLink() { return guidesLink; }
    const juce::Label& getVersionLabel() const { return versionLabel; }

    // juce::Component
    void paint(juce::Graphics& g) override;
    void focusLost(FocusChangeType cause) override;
    void resized() override;
    void moved() override;
    // JUCE calls focusLost only on the component that had the focus: a child button that took it
    // reports its loss here instead.
    void focusOfChildComponentChanged(FocusChangeType cause) override;
    void visibilityChanged() override;

private:
    void bindSections();
    void bindPicker();
    void bindFooter();
    void showClosedPieces(bool shown);
    void layOutHeader(int top);
    int bannerSpace() const;
    void layOutConnected(int top);
    void layOutServiceDown(int top);
    void layOutFooter();
    void resizeTo(int width, int height);
    void placeAt(juce::Rectangle<int> bounds); // on the desktop: asks the window system once
    bool takeReport(); // false for a step on the way to the newest request
    void askForNewestBoundsAgain(); // soon, from the message loop
    void askForNewestBounds();
    bool focusIsInside() const;
    void hideSoonUnlessFocusReturns();
    void timerCallback() override; // the focus-loss delay

    juce::Label titleLabel;
    juce::Label statusLabel;
    ClickableLabel hotkeyLabel;
    UpdateBanner updateBanner;
    StatusSection statusSection;
    ControlSection controlSection;
    SourceSection sourceSection;
    RecordSection recordSection;
    SourcePickerView picker;
    bool pickerOpen = false;
    std::optional<juce::Point<int>> savedPosition; // top-left on screen before the picker opened
    std::optional<juce::Rectangle<int>> iconKeepOut; // the tray icon it dropped from
    quavermint::tray::RequestedBounds placement;
    quavermint::AppState& state;
    std::unique_ptr<PanelSettings> settings;
    juce::TextButton settingsButton{"Settings..."};
    juce::Label daemonTitle;
    juce::Label daemonBody;
    juce::TextButton startDaemonButton{"Start Daemon"};
    juce::Label versionLabel;
    juce::TextButton quitButton{"Quit"};
    juce::HyperlinkButton supportLink;
    juce::HyperlinkButton guidesLink;
    bool connected = false;
    bool inLayout = false;
    bool askAgainQueued = false;
};
