// Worker results reaching the user: the asynchronous update, its dialogs and notices, and the
// source-unavailable notification's actions.
#include "app/tray/app/QuavermintApp.h"

#include "app/tray/desktop/TrayNotifier.h"
#include "app/tray/app/AppTray.h"
#include "app/tray/overlay/FloatingOverlay.h"
#include "app/tray/panel/TrayPopupPanel.h"
#include "app/tray/shell/ShellNotices.h"
#include "core/log/Log.h"
#include "core/util/SourceSelection.h"

namespace quavermint {

// JUCE runs this on the message thread after triggerAsyncUpdate, and several triggers may merge
// into one call. It therefore reads flags and values from the shared state instead of expecting
// one call per event. Everything needed is copied out under the lock, and the slower work follows
// once the lock is released.
void QuavermintApp::handleAsyncUpdate()
{
    runPermissionBranch();  // 1
    // Comes before the snapshot below, so the panel and overlay are already drawn with the new
    // source in this pass.
    pickUpSelectionChange(); // 2

    bool showMismatch = false;
    juce::String mismatchHost;
    std::array<std::uint32_t, 3> mismatchVersion{};
    bool unavailable = false;
    bool unavailableNew = false;
    std::vector<std::string> missing;
    juce::String notice;
    bool stopTake = false;
    bool takeEndedByItself = false;
    {
        // Dialogs, the stop steps and the notification stay outside this scope, so that threads
        // wanting the lock do not wait for them.
        const juce::ScopedLock hold(state.lock); // 3-8
        if (popupPanel != nullptr) { // 4
            popupPanel->updateFromState(state);
        }
        if (floatingOverlay != nullptr && floatingOverlay->isVisible()) {
            floatingOverlay->updateFromState(state);
        }
        if (appTray != nullptr) { // 5: a capture the permission probe started never lights the icon
            appTray->setCapturing(!state.probeOwnsCapture
                                   && (state.captureState == kCaptureStateCapturing || state.recording));
        }
        // While a dialog is open the pending flag is left set. Closing the dialog triggers another
        // update, which then finds the flag and shows the later mismatch.
        if (state.versionMismatchPending && !versionDialogOpen) { // 6
            mismatchHost = state.versionMismatchHost;
            mismatchVersion = state.versionMismatchDaemon;
            state.versionMismatchPending = false;
            showMismatch = true;
        }
        // sourceUnavailable is a lasting condition and is copied on each pass without being reset.
        // sourceUnavailableNew marks its start and is consumed here, so one occurrence posts one
        // notification.
        unavailable = state.sourceUnavailable; // 7
        unavailableNew = state.sourceUnavailableNew;
        missing = state.missingChosenApps;
        state.sourceUnavailableNew = false;
        if (state.daemonNoticePending) { // 8
            notice = state.daemonNotice;
            // Must be worked out before captureEndedByDaemon is reset below. A notice that arrives
            // with no take running is still shown but stops nothing.
            stopTake = state.recording && state.captureEndedByDaemon;
            state.daemonNoticePending = false;
            state.captureEndedByDaemon = false;
        }
        // The take is still requested but the engine is no longer active, so nobody has run the
        // stop steps yet.
        takeEndedByItself = state.takeRequested && recordingEngine != nullptr && !recordingEngine->isActive();
    }
    if (stopTake) {
        QM_LOG_WARN("Tray: daemon ended the capture mid-take - finalising the recording");
        stopRecordingSteps();
    } else if (takeEndedByItself) {
        // As the else branch, this keeps the stop steps from running twice when the daemon's
        // ending also left the engine inactive.
        QM_LOG_INFO("Tray: the take ended by itself - running the stop steps");
        stopRecordingSteps();
    }
    // The box is asynchronous and returns at once, so the version dialog and the source handling
    // below still happen in this pass.
    if (notice.isNotEmpty()) { // 9
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, "Recording stopped", notice, "OK");
    }
    if (showMismatch) { // 10
        showVersionMismatchDialog(mismatchHost, mismatchVersion[0], mismatchVersion[1], mismatchVersion[2]);
    }
    // Called on every pass, also when nothing is wrong, because that is what takes the attention
    // mark and the missing-app list away again.
    applySourceUnavailable(unavailable, unavailableNew, missing); // 11
}

// Brings the shared state in line with the selection file when that file has changed. It has no
// timer of its own: a check skipped by one of the early returns is made up for by a later update.
void QuavermintApp::pickUpSelectionChange()
{
    // Never while the user edits the source in the panel's picker, and at most once a second.
    if (popupPanel == nullptr || popupPanel->isPickerOpen()) {
        return;
    }
    const auto now = nowMs();
    // With the last read at 5000 ms, a call at 6000 is skipped and one at 6001 reads the file.
    if (now - lastSelectionReloadMs <= 1000) {
        return;
    }
    lastSelectionReloadMs = now;
    // Read before taking the lock, so file access does not hold up other users of the state.
    const auto selection = loadSourceSelection();
    std::size_t appCount = 0;
    const char* modeText = "system";
    {
        const juce::ScopedLock hold(state.lock);
        // inputName is not compared, so a file that differs only in that name counts as unchanged.
        const bool unchanged = selection.chosen == state.chooseMode && selection.apps == state.chosenApps
                            && selection.inputOn == state.inputOn && selection.mix == state.inputMix
                            && selection.inputUid == state.inputUid;
        if (unchanged) {
            return;
        }
        state.chooseMode = selection.chosen;
        state.chosenApps = selection.apps;
        state.inputOn = selection.inputOn;
        state.inputMix = selection.mix;
        state.inputUid = selection.inputUid;
        state.inputName = selection.inputName;
        appCount = selection.apps.size();
        // For the log only. Input takes precedence: with both inputOn and chosen set, the text is
        // "input".
        modeText = selection.inputOn ? "input" : selection.chosen ? "chosen" : "system";
    }
    QM_LOG_INFO("Source: picked up a selection change from the shared file ({} app(s), mode={})", appCount, modeText);
}

void QuavermintApp::showVersionMismatchDialog(const juce::String& host, std::uint32_t major, std::uint32_t minor,
                                              std::uint32_t patch)
{
    if (versionDialogOpen) {
        return;
    }
    const auto text = versionMismatchNotice(host, major, minor, patch);
    QM_LOG_INFO("Version-mismatch dialog: host='{}', daemon={}.{}.{}",
                (host.isNotEmpty() ? host : juce::String("your DAW")).toStdString(), major, minor, patch);
    juce::Process::makeForegroundProcess();
    // Set before the window goes modal, so an update arriving while it is open leaves the next
    // mismatch pending.
    versionDialogOpen = true;
    auto* window = new juce::AlertWindow(text.title, text.body, juce::MessageBoxIconType::InfoIcon);
    window->addButton("Got it", 1);
    // The window can outlive the application object, so the callback holds only a weak reference
    // and does nothing once that has expired. The final true hands the window to JUCE, which
    // deletes it on dismissal; nothing here may delete it.
    window->enterModalState(true, juce::ModalCallbackFunction::create([weak = std::weak_ptr<QuavermintApp*>(alive)](int) {
                                if (const auto app = weak.lock()) {
                                    (*app)->versionDialogOpen = false;
                                    (*app)->triggerAsyncUpdate(); // a mismatch raised meanwhile is shown now
                                }
                            }),
                            true);
}

// The tray mark and the panel list follow the current condition and can be set again on each pass.
// The notification depends on isNew as well, or it would be posted again with every update while
// the source stays away.
void QuavermintApp::applySourceUnavailable(bool isUnavailable, bool isNew, const std::vector<std::string>& missingApps)
{
    if (appTray != nullptr) {
        appTray->setAttention(isUnavailable);
    }
    if (popupPanel != nullptr) {
        popupPanel->setMissingChosenApps(isUnavailable ? missingApps : std::vector<std::string>{});
    }
    if (!isUnavailable || !isNew) {
        return;
    }
    const auto text = sourceUnavailableNotice(missingApps);
    traynotifier::postSourceUnavailable(text.title.toStdString(), text.body.toStdString(), true);
    QM_LOG_INFO("Source: told the user the configured source is unavailable ({} app(s))", missingApps.size());
}

void QuavermintApp::performNotificationAction(traynotifier::Action action)
{
    if (action == traynotifier::Action::UseSystemAudio) {
        // The file is written first, and the state follows only if that worked. Otherwise the next
        // pickUpSelectionChange would read the old choice back from the file and undo the switch.
        if (saveSourceSelection(SourceSelection{})) {
            {
                const juce::ScopedLock hold(state.lock);
                state.chooseMode = false;
                state.chosenApps.clear();
                // The flag and the list are cleared in the state too, since the next
                // handleAsyncUpdate copies them from there and would raise the mark again.
                state.sourceUnavailable = false;
                state.missingChosenApps.clear();
            }
            QM_LOG_INFO("Source: switched to system audio from the notification");
        }
        applySourceUnavailable(false, false, {});
        return;
    }
    // Any action other than UseSystemAudio ends up here.
    openPanel();
}

} // namespace quavermint
