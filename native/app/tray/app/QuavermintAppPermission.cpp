// The capture-permission flow: the first-launch welcome, the probes that watch a short capture for
// signal, the service's denial with its dialog, and the restart that applies a new permission.
#include "app/tray/app/QuavermintApp.h"

#include "app/tray/agents/LaunchAgent.h"
#include "app/tray/desktop/PermissionDialog.h"
#include "app/tray/desktop/SoundSettingsOpener.h"
#include "app/tray/shell/ProbeVerdict.h"
#include "app/tray/settings/SettingsFile.h"
#include "app/tray/shell/Relaunch.h"
#include "app/tray/state/StartAcknowledgement.h"
#include "app/tray/welcome/WelcomeWindow.h"
#include "app/tray/worker/IPCWorker.h"
#include "core/log/Log.h"
#include "core/telemetry/Sentry.h"
#include "platform/apps/AudioProcessSnapshot.h"
#include "platform/hal/ISoundServer.h"
#include "platform/os/DetachedProgram.h"

#include <unistd.h>

#include <cerrno>

#include <optional>
#include <thread>

namespace quavermint {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kProbeRate = 48000;
constexpr std::uint32_t kProbeChannels = 2;
constexpr std::uint32_t kProbeBufferFrames = 512;
constexpr int kStartPolls = 12000;
constexpr int kPassivePolls = 10;
constexpr int kTonePolls = 70;
constexpr auto kPollSleep = 50ms;
constexpr int kWelcomeAckPolls = 200; // 10 s for the service to answer the welcome's capture

// Posts `work` to the message thread, run there only while the application object lives.
void postToApp(const std::weak_ptr<QuavermintApp*>& weak, std::function<void(QuavermintApp&)> work)
{
    juce::MessageManager::callAsync([weak, work = std::move(work)] {
        if (const auto app = weak.lock()) {
            work(**app);
        }
    });
}

// A take was asked for, or records: its capture is the take's, whoever started it. Under the lock.
bool takeUsesCapture(const AppState& state) { return state.takeRequested || state.recording; }

// Asks for the probe's capture unless a take uses the capture; under the lock, so that a take asked
// for meanwhile never has its own request replaced by the probe's. False when a take uses it.
bool requestProbeCapture(AppCore& core)
{
    const juce::ScopedLock hold(core.state.lock);
    if (takeUsesCapture(core.state)) {
        return false;
    }
    core.withWorker([](IPCWorker& worker) {
        worker.requestStartCapture(kProbeRate, kProbeChannels, kProbeBufferFrames, false, {});
    });
    return true;
}

// Ends the capture a probe (or the welcome) asked for, unless a take uses it. Checked and asked
// under the lock: a take is asked for under the same lock, so its StartCapture is never followed
// by this StopCapture.
void stopCaptureUnlessATakeUsesIt(AppCore& core)
{
    const juce::ScopedLock hold(core.state.lock);
    if (!takeUsesCapture(core.state)) {
        core.withWorker([](IPCWorker& worker) { worker.requestStopCapture(); });
    }
}

bool signalPresent(AppState& state)
{
    const juce::ScopedLock hold(state.lock);
    return isSignal(state.levelLeft, state.levelRight, state.servicePeak[0], state.servicePeak[1]);
}

// Polls for a signal up to `polls` times; false also when the application quits meanwhile.
bool waitForSignal(AppCore& core, int polls)
{
    for (int i = 0; i < polls && !core.quitting.load(); ++i) {
        std::this_thread::sleep_for(kPollSleep);
        if (signalPresent(core.state)) {
            return true;
        }
    }
    return false;
}

// Ends the probe's capture unless a take uses it, and gives the capture up.
void releaseProbeCapture(AppCore& core)
{
    const juce::ScopedLock hold(core.state.lock);
    stopCaptureUnlessATakeUsesIt(core);
    core.state.probeOwnsCapture = false;
}

// One probe, on its own thread; holds the core alive and counted for its whole run.
// `counted` was taken before the thread started, so shutdown never misses a probe.
void runProbe(std::shared_ptr<AppCore> core, std::shared_ptr<HelperThreadCount> counted,
              std::shared_ptr<hal::ISoundServer> server, std::weak_ptr<QuavermintApp*> app)
{
    (void)counted; // held until the probe ends
    auto& state = core->state;
    bool realAudioPlaying = false;
    if (server != nullptr) {
        const auto snapshot = snapshotAudioProcesses(*server);
        realAudioPlaying = snapshot.outputtingCount > snapshot.excludedCount;
    }
    if (!core->withWorker([](IPCWorker&) {}) || core->quitting.load()) {
        return;
    }
    std::uint32_t baseline = 0;
    {
        const juce::ScopedLock hold(state.lock);
        if (takeUsesCapture(state)) {
            QM_LOG_INFO("PermissionProbe: a recording is running — not probing");
            return;
        }
        if (state.captureState == kCaptureStateCapturing) {
            QM_LOG_INFO("PermissionProbe: capture in progress — leaving the automatic check for later");
            return;
        }
        state.probeOwnsCapture = true;
        baseline = startAcknowledgementCount(state);
        requestProbeCapture(*core); // still under the lock: no take can have been asked for since the check
    }
    const auto startMs = juce::Time::getMillisecondCounter();
    bool started = false;
    for (int i = 0; i < kStartPolls && !started; ++i) {
        std::this_thread::sleep_for(kPollSleep);
        if (core->quitting.load()) {
            QM_LOG_INFO("PermissionProbe: app is quitting — abandoning the wait");
            return;
        }
        if (startAcknowledgementCount(state) != baseline) {
            const juce::ScopedLock hold(state.lock);
            started = state.captureState == kCaptureStateCapturing;
        }
    }
    const auto elapsed = juce::Time::getMillisecondCounter() - startMs;
    if (!started) {
        releaseProbeCapture(*core);
        sentry::captureFunnelEvent("funnel.permission.probe_inconclusive", {{"reason", "consent_prompt_unanswered"}});
        QM_LOG_WARN("PermissionProbe: inconclusive — capture never reached Capturing after {} ms (the sound "
                    "server did not answer, or the daemon is wedged)",
                    elapsed);
        postToApp(app, [](QuavermintApp& self) { self.setPermissionDialogInconclusive({}); });
        return;
    }
    if (elapsed > 3000) {
        QM_LOG_INFO("PermissionProbe: capture took {} ms to start — the sound server was slow to answer",
                    elapsed);
    }
    std::uint64_t framesBefore = 0;
    {
        const juce::ScopedLock hold(state.lock);
        framesBefore = state.framesCaptured;
    }
    bool signal = false;
    if (realAudioPlaying && waitForSignal(*core, kPassivePolls)) {
        signal = true;
        QM_LOG_INFO("PermissionProbe: confirmed passively — real audio was playing");
    }
    if (!signal) {
        {
            const juce::ScopedLock hold(state.lock);
            if (takeUsesCapture(state)) {
                QM_LOG_INFO("PermissionProbe: recording started mid-probe — abandoning before playing the tone");
                state.probeOwnsCapture = false;
                postToApp(app, [](QuavermintApp& self) { self.schedulePermissionProbe(20000, 6); });
                return;
            }
        }
        signal = waitForSignal(*core, kTonePolls);
    }
    std::uint64_t framesAfter = 0;
    {
        const juce::ScopedLock hold(state.lock);
        framesAfter = state.framesCaptured;
        if (takeUsesCapture(state)) {
            QM_LOG_WARN("PermissionProbe: a recording is in progress -- leaving the capture alone");
        }
    }
    releaseProbeCapture(*core);
    const auto verdict = judgeProbe({signal, realAudioPlaying, framesBefore, framesAfter});
    sentry::captureFunnelEvent(verdict.funnelEvent, verdict.tags);
    sentry::setGlobalTag("audio_permission", describe(verdict.permission));
    QM_LOG_INFO("PermissionProbe: result={} (frames {} -> {})", describe(verdict.permission), framesBefore, framesAfter);
    if (verdict.permission == AudioCapturePermission::granted) {
        postToApp(app, [](QuavermintApp& self) {
            self.notePermissionProvenByCapture();
            self.setPermissionDialogGranted();
        });
    } else {
        QM_LOG_INFO("PermissionProbe: saw no signal — leaving the verdict to the daemon, which measures the tap directly");
    }
}

// Sleeps `duration` in short steps; false when the application started quitting meanwhile.
bool sleepUnlessQuitting(AppCore& core, std::chrono::milliseconds duration)
{
    for (auto slept = 0ms; slept < duration; slept += kPollSleep) {
        if (core.quitting.load()) {
            return false;
        }
        std::this_thread::sleep_for(kPollSleep);
    }
    return !core.quitting.load();
}

} // namespace

// The welcome's "Get Started": a short test capture through the service, which shows whether the
// sound server gives it the system's audio. The welcome counts as done only when the service
// acknowledged the capture.
void triggerPermissionPrompt(std::shared_ptr<AppCore> core, std::shared_ptr<HelperThreadCount> counted,
                             std::weak_ptr<QuavermintApp*> app)
{
    (void)counted; // held until the prompt ends
    if (!sleepUnlessQuitting(*core, 1000ms)) {
        return;
    }
    const auto baseline = startAcknowledgementCount(core->state);
    if (!core->withWorker([](IPCWorker&) {})) {
        return;
    }
    // A take asked for meanwhile reaches the service itself: its acknowledgement serves the welcome.
    requestProbeCapture(*core);
    std::optional<std::uint32_t> acknowledged;
    for (int i = 0; i < kWelcomeAckPolls && !acknowledged; ++i) {
        if (!sleepUnlessQuitting(*core, kPollSleep)) {
            return;
        }
        acknowledged = startAcknowledgedRate(core->state, baseline);
    }
    const bool reached = acknowledged.value_or(0) != 0;
    if (reached && !sleepUnlessQuitting(*core, 3000ms)) {
        return;
    }
    stopCaptureUnlessATakeUsesIt(*core);
    if (!reached) {
        QM_LOG_WARN("Welcome: the capture request did not reach the service; the welcome stays pending");
        return;
    }
    postToApp(app, [](QuavermintApp& self) { self.finishWelcome(); });
}

void QuavermintApp::finishWelcome()
{
    if (settingsFile != nullptr) {
        settingsFile->setValue("audioPermissionGranted", true);
        saveSettingsFile(*settingsFile);
    }
    welcomeWindow.reset();
    QM_LOG_INFO("Audio capture permission flow completed");
    openPanel();
}

void QuavermintApp::onWelcomeGetStarted()
{
    sentry::captureFunnelEvent("funnel.welcome.get_started");
    QM_LOG_INFO("Welcome: user clicked Get Started, requesting permission");
    std::thread(triggerPermissionPrompt, core, std::make_shared<HelperThreadCount>(core),
                std::weak_ptr<QuavermintApp*>(alive))
        .detach();
}

void QuavermintApp::ensureAudioPermission()
{
    if (settingsFile != nullptr && settingsFile->getBoolValue("audioPermissionGranted", false)) {
        return;
    }
    juce::Process::makeForegroundProcess();
    openWelcome();
}

void QuavermintApp::schedulePermissionProbe(int delayMs, int attempts)
{
    juce::Timer::callAfterDelay(delayMs, [weak = std::weak_ptr<QuavermintApp*>(alive), attempts] {
        const auto app = weak.lock();
        if (app == nullptr) {
            return;
        }
        auto& self = **app;
        bool busy = false;
        {
            const juce::ScopedLock hold(self.state.lock);
            if (self.permissionDialog != nullptr) {
                self.permissionDialog->onQuitAndReopen = [weak] {
                    if (const auto again = weak.lock()) {
                        sentry::captureFunnelEvent("funnel.permission.quit_and_reopen");
                        (*again)->relaunchAndQuit(false);
                    }
                };
            }
            // A take that has just started has not published `recording` yet: `takeRequested` knows.
            busy = takeUsesCapture(self.state) || self.state.captureState == kCaptureStateCapturing
                || (self.recordingEngine != nullptr && self.recordingEngine->isActive());
        }
        if (!busy || attempts < 2) {
            self.runAudioPermissionProbeAsync();
            return;
        }
        QM_LOG_INFO("PermissionProbe: busy at startup check — retrying in 20s ({} attempts left)", attempts - 1);
        self.schedulePermissionProbe(20000, attempts - 1);
    });
}

void QuavermintApp::runAudioPermissionProbeAsync()
{
    if (core->quitting.load()) {
        return;
    }
    std::thread(runProbe, core, std::make_shared<HelperThreadCount>(core), soundServer,
                std::weak_ptr<QuavermintApp*>(alive))
        .detach();
}

void QuavermintApp::runPermissionBranch()
{
    std::uint32_t verdict = kCapturePermissionNone;
    bool silentTake = false;
    {
        const juce::ScopedLock hold(state.lock);
        verdict = state.capturePermission;
        silentTake = state.lastTakeSilent;
        state.lastTakeSilent = false;
    }
    if (verdict == kCapturePermissionDenied && !permissionDeniedDialogShown) {
        QM_LOG_ERROR("Permission: daemon reports DENIED — telling the user");
        if (settingsFile != nullptr) {
            settingsFile->setValue("audioCapturePermissionOk", false);
            saveSettingsFile(*settingsFile);
        }
        sentry::setGlobalTag("audio_permission", "denied");
        showAudioPermissionDeniedDialog();
    }
    if (silentTake && settingsFile != nullptr) {
        settingsFile->setValue("audioCapturePermissionOk", false);
        saveSettingsFile(*settingsFile);
        QM_LOG_INFO("PermissionProbe: silent take — re-verifying capture permission");
        runAudioPermissionProbeAsync();
    }
}

void QuavermintApp::showAudioPermissionDeniedDialog()
{
    if (permissionDeniedDialogShown) {
        return;
    }
    permissionDeniedDialogShown = true;
    juce::Process::makeForegroundProcess();
    const std::weak_ptr<QuavermintApp*> weak = alive;
    // Linux has no consent pane: a silent capture is mended in the sound settings, when the desktop
    // has a program for them; without one the dialog offers no button.
    std::function<void()> openSoundSettings;
    if (auto opener = soundSettingsOpener([](const std::string& name) { return os::findProgram(name); },
                                          launchInBackground)) {
        openSoundSettings = [weak, opener = std::move(opener)] {
            sentry::captureFunnelEvent("funnel.permission.settings_opened");
            opener();
            if (const auto app = weak.lock()) {
                (*app)->permissionDeniedDialogShown = false;
            }
        };
    }
    permissionDialog = PermissionDialog::show(
        std::move(openSoundSettings),
        [weak] {
            sentry::captureFunnelEvent("funnel.permission.recheck_requested");
            const auto app = weak.lock();
            if (app == nullptr) {
                return;
            }
            auto& self = **app;
            bool recording = false;
            std::uint32_t verdict = kCapturePermissionNone;
            {
                const juce::ScopedLock hold(self.state.lock);
                recording = self.state.recording;
                verdict = self.state.capturePermission;
            }
            if (!recording || verdict == kCapturePermissionDenied) {
                if (recording) {
                    QM_LOG_INFO("PermissionProbe: a recording is running, but the daemon measured a blocked tap — it "
                                "is capturing silence, so restarting costs nothing");
                }
                if (self.permissionDialog != nullptr) {
                    self.permissionDialog->setRestarting();
                }
                juce::Timer::callAfterDelay(600, [weak] {
                    if (const auto again = weak.lock()) {
                        (*again)->restartEverythingForPermission();
                    }
                });
            } else {
                self.setPermissionDialogInconclusive("A recording is running. Stop it, then press \"I've enabled it\" again.");
            }
        },
        [] { sentry::captureFunnelEvent("funnel.permission.dismissed"); });
}

void QuavermintApp::setPermissionDialogInconclusive(const juce::String& text)
{
    if (permissionDialog != nullptr) {
        permissionDialog->setInconclusive(text);
    }
}

void QuavermintApp::notePermissionProvenByCapture()
{
    if (settingsFile == nullptr || settingsFile->getBoolValue("audioCapturePermissionOk", false)) {
        return;
    }
    settingsFile->setValue("audioCapturePermissionOk", true);
    saveSettingsFile(*settingsFile);
    QM_LOG_INFO("PermissionProbe: capture produced audio — permission confirmed working");
}

void QuavermintApp::setPermissionDialogGranted()
{
    if (permissionDialog != nullptr) {
        permissionDialog->setGranted();
    }
}

void QuavermintApp::restartEverythingForPermission()
{
    QM_LOG_INFO("PermissionProbe: restarting daemon + tray to apply the permission");
    launch_agent::kickstartDaemon();
    relaunchAndQuit(true);
}

void QuavermintApp::relaunchAndQuit(bool afterServiceRestart)
{
    const auto program = ownProgramPath();
    const int rc = program.empty() ? ENOENT : spawnInNewSession(relaunchArguments(program, ::getpid()));
    if (afterServiceRestart) {
        QM_LOG_INFO("PermissionProbe: relaunch spawn rc={}", rc);
    } else {
        QM_LOG_INFO("PermissionProbe: relaunching Quavermint (spawn rc={})", rc);
    }
    if (rc != 0) {
        QM_LOG_ERROR("PermissionProbe: could not spawn the relaunch - staying put");
        return;
    }
    systemRequestedQuit();
}

} // namespace quavermint
