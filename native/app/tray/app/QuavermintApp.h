#pragma once

// The menu-bar application object: starts everything in a fixed order, owns every long-lived
// object (the shared AppState, the service link, the recorder, the level monitor, the hot key, the
// settings file, the update wrapper) and stops it all again at shutdown. Worker threads reach the
// user interface only through AppState and this object's AsyncUpdater, whose handler runs on the
// message thread. Recording actions, the permission flow and the UI callbacks are members too; each
// lives in a file of its own (QuavermintApp*.cpp).
//
// Message thread only, except where a member says otherwise.

#include "app/tray/app/AppCore.h"
#include "app/tray/panel/TrayPopupPanel.h"
#include "app/tray/recording/RecordingEngine.h"
#include "app/tray/state/AppState.h"
#include "app/tray/worker/IPCWorkerServices.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QuavermintLookAndFeel; // the application's look (global namespace)

namespace quavermint {

class IPCWorker;
class LevelMonitor;
class GlobalHotkey;
class SoftwareUpdater;
class PermissionDialog;
class AppTray;
class FloatingOverlay;
class WelcomeWindow;
class InstanceHandOverListener;
struct RecordTestOption;
namespace traynotifier {
enum class Action;
}
namespace hal {
class ISoundServer;
}

class QuavermintApp final : public juce::JUCEApplication, public juce::AsyncUpdater {
public:
    static constexpr const char* kVersion = "1.3.0";

    // What the service link and the recorder reach: this machine's service, ring and files by
    // default; tests give their own.
    struct Links {
        IPCWorkerServices serviceLink;
        RecordingEngineOptions recorder;
    };

    explicit QuavermintApp(Links links = {});
    ~QuavermintApp() override;

    const juce::String getApplicationName() override { return "Quavermint"; }
    const juce::String getApplicationVersion() override { return kVersion; }
    // Our own lock and socket hand a second launch over (InstanceHandOver.h): JUCE's machine-wide
    // lock and its broadcast do not work on Linux.
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted(const juce::String& commandLine) override;
    void systemRequestedQuit() override;
    void memoryWarningReceived() override {}
    bool backButtonPressed() override { return false; }
    void handleAsyncUpdate() override;

    // Update checks, called by the icon's menu and the panel's update banner.
    void checkForUpdates();
    bool isUpdateAvailable() const;
    juce::String availableUpdateVersion() const;

    // Overlay.
    void setOverlayEnabled(bool enable);
    bool isOverlayEnabled() const;
    void showOverlay(bool show);

    // Recording actions.
    void doStartRecording();
    void doStopRecording();
    void doDiscardRecording();
    void toggleRecordingFromHotkey();

    // Settings and service actions.
    void requestDaemonModeChange(const juce::String& mode);
    void applyDaemonMode(const juce::String& mode);
    void exportLogs();
    void setHotkey(unsigned modifiers, int key);
    void setHotkeyCaptureActive(bool listening);
    void setFeedbackProtection(bool enabled);

    // Permission flow.
    void ensureAudioPermission();
    void schedulePermissionProbe(int delayMs, int attempts);
    void runAudioPermissionProbeAsync();
    void showAudioPermissionDeniedDialog();
    void notePermissionProvenByCapture();
    void restartEverythingForPermission();
    void relaunchAndQuit(bool afterServiceRestart);
    void setPermissionDialogInconclusive(const juce::String& text);
    void setPermissionDialogGranted();
    void openPanel();
    void onWelcomeGetStarted(); // the welcome window's last button
    void finishWelcome();

    // Worker results.
    void showVersionMismatchDialog(const juce::String& host, std::uint32_t major, std::uint32_t minor, std::uint32_t patch);
    void applySourceUnavailable(bool isUnavailable, bool isNew, const std::vector<std::string>& missingApps);
    void performNotificationAction(traynotifier::Action action);

    AppState& appState() { return state; }
    IPCWorker* ipcWorker() const { return core->worker(); }

    // Start-up steps 18-20: the popup panel, the floating overlay and the tray, and their
    // callbacks. `initialise` calls it; tests call it to drive the faces in-process, with a panel
    // on services of their own.
    void createInterface(TrayPopupPanel::Services panelServices = {});
    void wireCallbacks(); // start-up step 24
    // Start-up steps 21-22: the service link, the recorder and the level monitor, on the links
    // given at construction. `initialise` calls it; tests call it to record takes in-process.
    void startWorkers();
    TrayPopupPanel* panel() const { return popupPanel.get(); }
    FloatingOverlay* overlay() const { return floatingOverlay.get(); }
    AppTray* tray() const { return appTray.get(); }
    WelcomeWindow* welcome() const { return welcomeWindow.get(); }
    // The clock of the shared selection's re-read, in milliseconds since the epoch.
    void setClockForTest(std::function<std::int64_t()> clock) { nowMs = std::move(clock); }

private:
    struct ReportingGuard;
    class ProbeRun;

    bool takeInstanceLock();
    void startReporting();
    void loadSettingsAndUserId();
    void bindHotkey();
    void scheduleRecordTest(const RecordTestOption& option);
    void stopServiceForOnDemandQuit();
    void saveSettings();
    void refreshPanel();
    void refreshOverlay();
    void bindPanel();
    void bindPanelSettings();
    void bindOverlay();
    void changeFeedbackProtection(bool enabled);
    void switchSystemAudio(bool on);
    void switchInput(bool on, const std::string& uid, const std::string& name);
    void setIndicator(std::optional<int> style, std::optional<juce::uint32> colour);
    void storeOverlayPosition();
    void placeOverlay();
    void deleteInterface();
    void openWelcome();
    void pickUpSelectionChange();
    void runPermissionBranch();
    // doStartRecording's steps; the reason when no take started.
    std::optional<juce::String> startTake();
    void stopRecordingSteps();
    void finishRecordTest();

    // The state record, the quitting flag, the helper-thread count and the service link, shared
    // with helper threads (AppCore.h).
    const Links links;
    std::shared_ptr<AppCore> core = std::make_shared<AppCore>();
    AppState& state = core->state;
    std::unique_ptr<QuavermintLookAndFeel> lookAndFeel;
    std::unique_ptr<TrayPopupPanel> popupPanel;
    std::unique_ptr<FloatingOverlay> floatingOverlay;
    std::unique_ptr<AppTray> appTray; // destroyed before the panel it shows
    std::shared_ptr<hal::ISoundServer> soundServer; // the recorder's playback census
    std::unique_ptr<RecordingEngine> recordingEngine;
    std::optional<std::string> recordTestStartFailure; // why the "--record-test" take did not start
    std::unique_ptr<LevelMonitor> levelMonitor;
    std::unique_ptr<GlobalHotkey> globalHotkey;
    std::unique_ptr<juce::PropertiesFile> settingsFile;
    std::unique_ptr<SoftwareUpdater> softwareUpdater;
    std::unique_ptr<InstanceHandOverListener> handOverListener;
    bool permissionDeniedDialogShown = false;
    bool folderFallbackNotified = false;
    juce::Component::SafePointer<PermissionDialog> permissionDialog;
    std::unique_ptr<WelcomeWindow> welcomeWindow;
    std::unique_ptr<ReportingGuard> reportingGuard;
    std::int64_t lastSelectionReloadMs = 0;
    std::function<std::int64_t()> nowMs = [] { return juce::Time::currentTimeMillis(); };
    bool versionDialogOpen = false;
    bool holdsInstanceLock = false;
    // Weak handle that message-thread posts from other threads check before using `this`.
    std::shared_ptr<QuavermintApp*> alive = std::make_shared<QuavermintApp*>(this);
};

// The running application object, null outside its life. Message thread.
QuavermintApp* runningApp();

} // namespace quavermint
