// The application object's actions on takes: start, stop, discard, and the hot key's toggle.
#include "app/tray/app/QuavermintApp.h"

#include "app/tray/desktop/SoftwareUpdater.h"
#include "app/tray/desktop/TrayNotifier.h"
#include "app/tray/app/AppTray.h"
#include "app/tray/shell/TakeFolderChain.h"
#include "app/tray/worker/IPCWorker.h"
#include "core/log/Log.h"
#include "core/telemetry/Sentry.h"

namespace quavermint {

// Drops the reason startTake() returns: a folder failure has already been shown in a message box,
// and a refusal by the recorder is in the log.
void QuavermintApp::doStartRecording() { startTake(); }

// Returns nothing on success, otherwise the reason as text. The steps run from the folder through
// the format and the recorder to the service, and each failure returns before `takeRequested` is
// set, so a failed start leaves no request behind. The lock covers the whole sequence, which keeps
// the permission probe from asking for its own capture halfway through.
std::optional<juce::String> QuavermintApp::startTake()
{
    sentry::captureFunnelEvent("funnel.capture.attempted");
    const juce::ScopedLock hold(state.lock);

    const auto configured = state.recordingFolder;
    const auto places = TakeFolderPlaces::standard(configured);
    const auto choice = chooseTakeFolder(folderCandidates(places));
    if (!choice.taken) {
        QM_LOG_ERROR("doStartRecording: cannot create recording folder {}: {}", choice.failedPath.toStdString(),
                     choice.failedReason.toStdString());
        sentry::captureException("RecordingError", ("Cannot create recording folder: " + choice.failedReason
                                                    + " (path=" + choice.failedPath + ")").toStdString());
        sentry::captureFunnelEvent("funnel.capture.failed.folder");
        // Shown asynchronously because `state.lock` is held here: waiting for the user's answer
        // would block every thread that needs the state.
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, "Cannot Start Recording",
                                               cannotStartRecordingMessage(choice.failedPath, choice.failedReason));
        return "cannot create recording folder " + choice.failedPath + ": " + choice.failedReason;
    }
    const auto notice = describeFolderChoice(choice, configured, places.home);
    // A take in the configured folder clears the note left by an earlier fallback. With any other
    // folder the take still goes ahead, and the note tells where it is saved.
    if (choice.taken->kind == "configured") {
        state.saveLocationNote = {};
    } else {
        QM_LOG_WARN("{}", notice.logLine.toStdString());
        sentry::captureFunnelEvent("funnel.capture.folder_fallback", {{"folder_kind", choice.taken->kind.toStdString()}});
        state.saveLocationNote = notice.saveLocationNote;
        // The flag limits the desktop notification to the first fallback, while the log line and
        // the note are renewed on each one.
        if (notice.userFolderFailed && !folderFallbackNotified) {
            folderFallbackNotified = true;
            postSystemNotification(notice.noticeTitle.toStdString(), notice.noticeText.toStdString());
        }
    }

    const auto file = choice.taken->folder.getChildFile(takeFileName(juce::Time::getCurrentTime()));
    // 0 means Auto. With a setting of 0 and a reported rate of 44100 the take uses 44100; with
    // both at 0 it uses 48000; a setting of 96000 is used whatever the device reports.
    std::uint32_t rate = state.recordingSampleRate;
    if (rate == 0) {
        rate = state.sampleRate != 0 ? state.sampleRate : 48000;
        QM_LOG_INFO("doStartRecording: Auto resolved to {} Hz (via daemon-reported device rate)", rate);
    }
    // Rate and channels are settled once and go to both the recorder and the service, so the file
    // is opened in the format that is asked of the capture.
    const std::uint32_t channels = state.channels != 0 ? state.channels : 2;
    const int bitDepth = state.recordingBitDepth;

    // The null test comes first, so the recorder is called only when there is one. When it
    // refuses, `takeRequested` and the capture stay untouched, so a take that is already running
    // goes on undisturbed.
    if (recordingEngine == nullptr || !recordingEngine->startRecording(file, rate, channels, bitDepth)) {
        const char* why = recordingEngine == nullptr ? "no recorder" : "a take is already running";
        QM_LOG_WARN("doStartRecording: the recorder did not start a take ({})", why);
        return juce::String(why);
    }
    // From here on a permission probe leaves the capture alone (the lock is held throughout).
    state.takeRequested = true;
    // Asked only once the recorder runs, so that no capture is left running for a take that never
    // started. Asked even when the service already captures for another client: the application
    // then joins that capture as a consumer of its own, so the take is not cut when the other leaves.
    if (auto* worker = core->worker()) {
        // The flag travels beside the keys because an empty list alone would be ambiguous: it is
        // sent both when the choice mode is off and when it is on with no application chosen.
        const bool chosenOnly = state.chooseMode;
        std::vector<std::string> keys;
        if (chosenOnly) {
            for (const auto& app : state.chosenApps) {
                keys.push_back(app.key);
            }
        }
        worker->requestStartCapture(rate, channels, static_cast<std::uint32_t>(state.bufferSize), chosenOnly,
                                    std::move(keys));
    }
    sentry::captureFunnelEvent("funnel.capture.started");
    if (softwareUpdater != nullptr) {
        softwareUpdater->setRecording(true);
    }
    if (appTray != nullptr) {
        appTray->setCapturing(true);
    }
    return std::nullopt;
}

// Does not check for a running take, so callers decide whether there is one to stop. The lock
// covers only the flag and is released before the tray, the service and the recorder are called.
// Clearing the flag does not yet free the capture for a probe, which also looks at
// `state.recording`.
void QuavermintApp::stopRecordingSteps()
{
    {
        const juce::ScopedLock hold(state.lock);
        state.takeRequested = false;
    }
    if (softwareUpdater != nullptr) {
        softwareUpdater->setRecording(false);
    }
    if (appTray != nullptr) {
        appTray->setCapturing(false);
    }
    if (auto* worker = core->worker()) {
        worker->requestStopCapture();
    }
    if (recordingEngine != nullptr) {
        recordingEngine->stopRecording();
    }
}

void QuavermintApp::doStopRecording() { stopRecordingSteps(); }

// Returns as soon as the question is on screen; the take goes on recording until the user
// confirms, and all the stopping happens in the callback.
void QuavermintApp::doDiscardRecording()
{
    if (recordingEngine == nullptr || !recordingEngine->isActive()) {
        return;
    }
    juce::AlertWindow::showOkCancelBox(
        juce::MessageBoxIconType::WarningIcon, "Discard recording?",
        "This stops the recording and deletes the WAV file.\nThere is no undo.", "Discard", "Keep recording", nullptr,
        juce::ModalCallbackFunction::create([weak = std::weak_ptr<QuavermintApp*>(alive)](int result) {
            const auto app = weak.lock();
            // 1 is the first button, "Discard"; "Keep recording" gives 0 and leaves the take as it
            // is.
            if (app == nullptr || result != 1) {
                return;
            }
            auto& self = **app;
            {
                const juce::ScopedLock hold(self.state.lock);
                self.state.takeRequested = false;
            }
            // cancelRecording() instead of stopRecording() is what sets a discard apart; the other
            // steps undo the same marks that startTake() set.
            if (self.recordingEngine != nullptr) {
                self.recordingEngine->cancelRecording();
            }
            if (auto* worker = self.core->worker()) {
                worker->requestStopCapture();
            }
            if (self.softwareUpdater != nullptr) {
                self.softwareUpdater->setRecording(false);
            }
            if (self.appTray != nullptr) {
                self.appTray->setCapturing(false);
            }
        }));
}

void QuavermintApp::toggleRecordingFromHotkey()
{
    // Without a tray the panel is the only face that shows the take: the hot key brings it up.
    if (appTray != nullptr && !appTray->dropsFromIcon()) {
        openPanel();
    }
    // The recorder itself decides the direction, not `takeRequested`. Without a recorder the key
    // takes the start branch, where startTake() logs "no recorder" once a folder has been found.
    if (recordingEngine != nullptr && recordingEngine->isActive()) {
        stopRecordingSteps();
    } else {
        doStartRecording();
    }
}

} // namespace quavermint
