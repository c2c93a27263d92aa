/*
 * Carries the tray application from launch to exit. initialise takes the single-instance lock,
 * starts reporting, loads the settings, builds the interface and then starts the worker, the
 * recording engine and the hotkey; shutdown finishes a running take, waits briefly for helper
 * threads and takes everything down, with reporting last. Settings shared between threads are read
 * and written under state.lock, mostly copied out so that slow work runs without it. Callbacks
 * from other threads and timers hold a weak handle to `alive` and touch the application only on
 * the message thread.
 */
#include "app/tray/app/QuavermintApp.h"

#include "app/tray/agents/LaunchAgent.h"
#include "app/tray/app/AppTray.h"
#include "app/tray/desktop/GlobalHotkey.h"
#include "app/tray/desktop/MessageThreadActions.h"
#include "app/tray/desktop/PermissionDialog.h"
#include "app/tray/desktop/SoftwareUpdater.h"
#include "app/tray/desktop/TrayNotifier.h"
#include "app/tray/icon/PanelPlacement.h"
#include "app/tray/levels/LevelMonitor.h"
#include "app/tray/overlay/FloatingOverlay.h"
#include "app/tray/panel/TrayPopupPanel.h"
#include "app/tray/panel/QuavermintLookAndFeel.h"
#include "app/tray/screen/WorkArea.h"
#include "app/tray/settings/AppSettings.h"
#include "app/tray/settings/SettingsFile.h"
#include "app/tray/shell/InstanceHandOver.h"
#include "app/tray/shell/RecordTestOption.h"
#include "app/tray/shell/RecordTestVerdict.h"
#include "app/tray/shell/ServiceStop.h"
#include "app/tray/welcome/WelcomeWindow.h"
#include "app/tray/worker/IPCWorker.h"
#include "core/log/Log.h"
#include "core/log/Logging.h"
#include "core/telemetry/Sentry.h"
#include "core/telemetry/Telemetry.h"
#include "core/util/AnonymousUserId.h"
#include "core/util/AppSupportPaths.h"
#include "core/util/AtomicFileWrite.h"
#include "platform/hal/backends/SoundServerFactory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace quavermint {
namespace {

// The single-instance lock's descriptor: held, with its lock, until the process ends.
int instanceLockFd = -1;

constexpr const char* kTrayLog = "quavermint-tray.log";
constexpr const char* kDaemonLog = "quavermint-daemon.log";
// Together these bound the wait for helper threads in shutdown: 40 sleeps of 25 ms, about one
// second at most.
constexpr int kProbeWaitSleeps = 40;
constexpr int kProbeWaitSleepMs = 25;
constexpr std::chrono::milliseconds kServiceStopWait{2000};

} // namespace

// Closes Sentry on destruction, but only when its init reported success. Shutdown and the
// destructor both reset it last, so the teardown before it can still report errors.
struct QuavermintApp::ReportingGuard {
    explicit ReportingGuard(bool started) : started(started) {}
    ~ReportingGuard()
    {
        if (started) {
            sentry::close();
        }
    }
    const bool started;
};

// Null when there is no application object or it is of another class, so callers have to check.
QuavermintApp* runningApp() { return dynamic_cast<QuavermintApp*>(juce::JUCEApplicationBase::getInstance()); }

QuavermintApp::QuavermintApp(Links links) : links(std::move(links)) {}

QuavermintApp::~QuavermintApp()
{
    // Whatever shutdown did not delete (it normally deletes everything), threads first.
    globalHotkey.reset();
    levelMonitor.reset();
    recordingEngine.reset();
    // releaseWorker gives up the mutex before it returns, so the link is destroyed without the
    // mutex held. After a normal shutdown it returns null and this does nothing.
    core->releaseWorker().reset();
    softwareUpdater.reset();
    handOverListener.reset();
    deleteInterface();
    if (lookAndFeel != nullptr) {
        // JUCE keeps only a plain pointer to the default look and feel, so it is cleared before
        // the object is deleted, and after the interface that draws with it.
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        lookAndFeel.reset();
    }
    settingsFile.reset();
    reportingGuard.reset();
}

void QuavermintApp::initialise(const juce::String&)
{
    // An exception skips the remaining steps but does not end the program: it goes on with
    // whatever was already made. Functions called later therefore have to expect null members.
    try {
        // 1. Notification clicks come back on the notifier's thread: act on the message thread.
        traynotifier::setActionHandler(traynotifier::postingToMessageThread(
            [weak = std::weak_ptr<QuavermintApp*>(alive)](traynotifier::Action action) {
                // Locking keeps the stored pointer alive, not the application itself. The check is
                // good only on the message thread, where the application is also destroyed and so
                // cannot vanish between the check and the call.
                if (const auto app = weak.lock()) {
                    (*app)->performNotificationAction(action);
                }
            }));
        // 2.
        prepareAppSupportDir();
        initLogging(logsDir().string(), kTrayLog);
        QM_LOG_INFO("Quavermint tray app starting");
        // 3.
        if (!takeInstanceLock()) {
            // JUCE still calls shutdown after this early return, so shutdown must cope with an
            // application that has no settings file, engine or interface.
            return;
        }
        startReporting(); // 4-9
        // 10.
        lookAndFeel = std::make_unique<QuavermintLookAndFeel>();
        juce::LookAndFeel::setDefaultLookAndFeel(lookAndFeel.get());
        // 11-12. No Dock icon or main menu bar on Linux: the tray icon is the application's face.
        loadSettingsAndUserId(); // 13-15
        // 16.
        juce::String mode;
        {
            // The mode is copied out so that the state lock is free while install runs launchctl,
            // which can block.
            const juce::ScopedLock hold(state.lock);
            mode = state.daemonMode;
        }
        QM_LOG_INFO("Startup: reconciling LaunchAgents (daemonMode={})", mode.toStdString());
        launch_agent::install(mode == kDaemonModeOnDemand);
        // 17.
        softwareUpdater = std::make_unique<SoftwareUpdater>([core = core] {
            // Captures the shared core rather than `this`, so the question can be answered even if
            // the updater asks late. The answer is false while a take is being recorded.
            const juce::ScopedLock hold(core->state.lock);
            return !core->state.recording;
        });
        createInterface(); // 18-20
        startWorkers(); // 21-22
        bindHotkey();   // 23
        wireCallbacks(); // 24
        {
            // showOverlay runs with the state lock held. juce::CriticalSection is re-entrant, so
            // it may take the lock again on this thread, but it must not wait for another thread
            // that needs the lock.
            const juce::ScopedLock hold(state.lock); // 25
            if (state.showOverlay) {
                showOverlay(true);
            }
        }
        ensureAudioPermission(); // 26
        schedulePermissionProbe(2500, 12);
        // 27.
        if (const auto option = parseRecordTestOption(
                getCommandLineParameterArray(), juce::File::getSpecialLocation(juce::File::userDocumentsDirectory),
                juce::File::getCurrentWorkingDirectory())) {
            scheduleRecordTest(*option);
        }
    } catch (const std::exception& error) {
        sentry::captureException("QuavermintApp::initialise", error.what());
        QM_LOG_ERROR("Tray initialise: uncaught std::exception: {}", error.what());
    } catch (...) {
        sentry::captureException("QuavermintApp::initialise", "non-std exception");
        QM_LOG_ERROR("Tray initialise: non-standard exception escaped");
    }
}

// Takes a non-blocking flock on a file in the support folder. The kernel drops the lock when the
// process ends, even by a crash, so a file left behind does not keep the next launch out. Only a
// failed flock turns this launch away; a lock file that cannot be opened lets it go on.
bool QuavermintApp::takeInstanceLock()
{
    const auto lockFile = appSupportDir() / ".tray.lock";
    std::error_code ignored;
    std::filesystem::create_directories(lockFile.parent_path(), ignored);
    // O_CLOEXEC matters here: a flock belongs to the open file description, so a child program
    // that inherited the descriptor could keep the lock after this process has ended. O_NOFOLLOW
    // makes the open fail if the path is a symbolic link.
    instanceLockFd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (instanceLockFd >= 0 && ::flock(instanceLockFd, LOCK_EX | LOCK_NB) != 0) {
        ::close(instanceLockFd);
        instanceLockFd = -1;
        QM_LOG_INFO("Another Quavermint instance already running — exiting this one");
        // Reaches the other instance's InstanceHandOverListener, which leads to its
        // anotherInstanceStarted and opens its panel, so the user's second launch still shows
        // something.
        announceToRunningInstance(instanceSocketPath());
        quit();
        return false;
    }
    holdsInstanceLock = true;
    handOverListener = std::make_unique<InstanceHandOverListener>(
        instanceSocketPath(), [weak = std::weak_ptr<QuavermintApp*>(alive)] {
            // The weak handle is locked inside the posted message, not on the listener's thread,
            // because only the message thread may rely on the result.
            juce::MessageManager::callAsync([weak] {
                if (const auto app = weak.lock()) {
                    (*app)->anotherInstanceStarted({});
                }
            });
        });
    return true;
}

void QuavermintApp::startReporting()
{
    const auto logs = logsDir();
    const auto trayTail = (logs / tailLogName(kTrayLog)).string();
    // 4.
    reportingGuard.reset();
    // The old guard is reset before this assignment. Otherwise the new init would run first, and
    // the old guard's destructor would then close the reporting just started.
    reportingGuard = std::make_unique<ReportingGuard>(
        sentry::init(sentryDir().string(), std::string("quavermint@") + kVersion, {trayTail}));
    // 5-8.
    sentry::setErrorEventAttachments({trayTail, (logs / tailLogName(kDaemonLog)).string()});
    sentry::setComponentInfo("tray-app", kVersion);
    telemetry::startDefaultTelemetry("tray-app", kVersion, "mac");
    sentry::installTerminateHandler();
    // 9.
    if (std::getenv("QUAVERMINT_CRASHTEST") != nullptr) {
        QM_LOG_WARN("QUAVERMINT_CRASHTEST set — will deliberately crash in 3 s");
        // The timer needs the message loop, so the signal is raised only after initialise has
        // returned and the application is running.
        juce::Timer::callAfterDelay(3000, [] {
            QM_LOG_WARN("QUAVERMINT_CRASHTEST: firing null-deref now");
            std::raise(SIGSEGV);
        });
    }
}

void QuavermintApp::loadSettingsAndUserId()
{
    try {
        // On failure soundServer stays null and startup goes on; loadSettings below is then given
        // a null pointer, and the recording engine's callback asks again later.
        soundServer = hal::processSoundServer();
    } catch (const std::exception& error) {
        QM_LOG_WARN("Startup: the sound server cannot be reached ({}); takes are recorded without a playback census",
                    error.what());
    }
    // 13.
    settingsFile = openSettingsFile(settingsFileLocation());
    loadSettings(settingsFile.get(), state, soundServer.get(), SettingsPlaces::standard());
    // 14.
    const auto legacyId = settingsFile->getValue("anonymousUserId", {});
    const juce::File idFile(anonymousUserIdFile().string());
    // An id from the old setting moves to the id file only when no such file exists, so an
    // existing file wins. This comes before loadOrCreateAnonymousUserId, which could otherwise
    // settle on a different id.
    if (legacyId.isNotEmpty() && !idFile.exists()) {
        util::replaceFileAtomically(anonymousUserIdFile(), (legacyId + "\n").toStdString());
    }
    sentry::setUserId(loadOrCreateAnonymousUserId());
    sentry::beginSession();
    // 15.
    if (!settingsFile->getBoolValue("funnel.first_launch_reported", false)) {
        sentry::captureFunnelEvent("funnel.first_launch");
        settingsFile->setValue("funnel.first_launch_reported", true);
        // Saved at once rather than at shutdown, so a crash later in this run does not make the
        // next launch report a first launch again.
        saveSettingsFile(*settingsFile);
    }
}

void QuavermintApp::startWorkers()
{
    // 21.
    auto worker = std::make_unique<IPCWorker>(state, *this, links.serviceLink);
    // Both saved choices are handed over before the thread starts, so they are already waiting
    // when it begins to run.
    worker->requestSetFeedbackProtection(state.feedbackProtection);
    worker->requestSetLevelCompensation(state.levelCompensation);
    worker->startThread(juce::Thread::Priority::low);
    // Only from here on can helper threads reach the link; until now their withWorker calls return
    // false.
    core->adoptWorker(std::move(worker));
    // 22. Takes need only the service's ring; the sound server (asked for again at each take while
    // it cannot be reached) only explains silent takes.
    recordingEngine = std::make_unique<RecordingEngine>(
        state, *this, [known = soundServer]() -> std::shared_ptr<const hal::ISoundServer> {
            // A server found at startup is reused for every take. Otherwise `known` stays null and
            // each call tries afresh, giving null instead of an exception when that fails too.
            if (known != nullptr) {
                return known;
            }
            try {
                return hal::processSoundServer();
            } catch (const std::exception&) {
                return nullptr;
            }
        },
        links.recorder);
    levelMonitor = std::make_unique<LevelMonitor>(state);
}

void QuavermintApp::bindHotkey()
{
    globalHotkey = std::make_unique<GlobalHotkey>();
    globalHotkey->onPressed = [weak = std::weak_ptr<QuavermintApp*>(alive)] {
        juce::MessageManager::callAsync([weak] {
            if (const auto app = weak.lock()) {
                (*app)->toggleRecordingFromHotkey();
            }
        });
    };
    unsigned modifiers = 0;
    int key = 0;
    {
        const juce::ScopedLock hold(state.lock);
        modifiers = state.hotkeyModifiers;
        key = state.hotkeyKey;
    }
    // Key 0 means the user wants no hotkey, which is not a failure. A binding that cannot be
    // registered is only logged, and the application runs on without it.
    if (key == 0) {
        QM_LOG_INFO("GlobalHotkey: disabled by the user, nothing registered");
    } else if (globalHotkey->setBinding(modifiers, key)) {
        QM_LOG_INFO("GlobalHotkey: registered {}", globalHotkey->describeBinding().toStdString());
    } else {
        QM_LOG_WARN("GlobalHotkey: could not register saved binding (mods={} key='{}'); recording hotkey unavailable",
                    modifiers, static_cast<char>(key));
    }
}

void QuavermintApp::scheduleRecordTest(const RecordTestOption& option)
{
    const auto folder = option.file.getParentDirectory();
    QM_LOG_INFO("--record-test: {} s -> {}", option.seconds, option.file.getFullPathName().toStdString());
    {
        const juce::ScopedLock hold(state.lock);
        state.recordingFolder = folder;
    }
    const std::weak_ptr<QuavermintApp*> weak = alive;
    // With option.seconds = 10 this is 10000 ms: the take starts about 1.5 s after this call,
    // stops at about 11.5 s, and the program quits at about 13 s.
    const int takeMs = option.seconds * 1000;
    // Each step is timed from the one before, so a message thread that is late to start the take
    // still records it whole.
    juce::Timer::callAfterDelay(1500, [weak, folder, takeMs] {
        const auto app = weak.lock();
        if (!app) {
            return;
        }
        {
            // Set a second time because the message loop has been running for 1500 ms, and
            // anything that changed the folder meanwhile would send the take elsewhere.
            const juce::ScopedLock hold((*app)->state.lock);
            (*app)->state.recordingFolder = folder;
        }
        QM_LOG_INFO("--record-test: doStartRecording");
        // A failed start does not cut the run short: the reason is kept, the remaining steps still
        // run, and finishRecordTest turns it into the verdict.
        if (const auto failure = (*app)->startTake()) {
            (*app)->recordTestStartFailure = failure->toStdString();
        }
        juce::Timer::callAfterDelay(takeMs, [weak] {
            if (const auto stopping = weak.lock()) {
                QM_LOG_INFO("--record-test: doStopRecording");
                (*stopping)->stopRecordingSteps();
                juce::Timer::callAfterDelay(1500, [weak] {
                    if (const auto quitting = weak.lock()) {
                        // The verdict comes before the quit, since shutdown deletes the recording
                        // engine whose last take is judged and the exit status must be set by
                        // then.
                        QM_LOG_INFO("--record-test: quitting");
                        (*quitting)->finishRecordTest();
                        (*quitting)->systemRequestedQuit();
                    }
                });
            }
        });
    });
}

// The run's verdict becomes the program's exit status; a failed run says why on standard error.
void QuavermintApp::finishRecordTest()
{
    const auto verdict =
        judgeRecordTest(recordTestStartFailure, recordingEngine != nullptr ? recordingEngine->lastTake() : TakeResult{});
    if (verdict.exitCode != 0) {
        QM_LOG_ERROR("{}", verdict.message);
        std::fprintf(stderr, "%s\n", verdict.message.c_str());
    }
    setApplicationReturnValue(verdict.exitCode);
}

// Reached from the hand-over listener with an empty command line; the argument is ignored either
// way.
void QuavermintApp::anotherInstanceStarted(const juce::String&)
{
    QM_LOG_INFO("Second Quavermint launch — surfacing the existing window");
    openPanel();
}

void QuavermintApp::openPanel()
{
    // Either can be missing when startup threw before the interface was built.
    if (appTray == nullptr || popupPanel == nullptr) {
        return;
    }
    if (appTray->dropsFromIcon()) {
        appTray->showPanelAtDefaultPosition();
        return;
    }
    // No tray to drop down from: the panel comes up as an ordinary window at the same place.
    if (!popupPanel->isOnDesktop()) {
        popupPanel->setName("Quavermint"); // the window's title
        popupPanel->addToDesktop(juce::ComponentPeer::windowAppearsOnTaskbar | juce::ComponentPeer::windowHasTitleBar
                                 | juce::ComponentPeer::windowHasDropShadow);
    }
    // This window hangs under no icon, so any icon area the panel was told to avoid earlier is
    // cleared.
    popupPanel->keepClearOf(std::nullopt);
    // Without a known work area the panel keeps the position it has.
    if (const auto workArea = screen::primaryWorkArea()) {
        popupPanel->setTopLeftPosition(
            panelplacement::topRightOf(*workArea, popupPanel->getWidth(), popupPanel->getHeight()));
    }
    popupPanel->setVisible(true);
    popupPanel->toFront(true);
    // This path bypasses the drop-down, so the opening has to be reported to it by hand.
    appTray->reportPanelOpened();
}

void QuavermintApp::systemRequestedQuit() { juce::JUCEApplicationBase::quit(); }

void QuavermintApp::checkForUpdates()
{
    juce::Process::makeForegroundProcess();
    if (softwareUpdater != nullptr) {
        softwareUpdater->checkForUpdates();
    }
}

bool QuavermintApp::isUpdateAvailable() const { return softwareUpdater != nullptr && softwareUpdater->isUpdateAvailable(); }

juce::String QuavermintApp::availableUpdateVersion() const
{
    return softwareUpdater != nullptr ? juce::String(softwareUpdater->availableVersion()) : juce::String();
}

// The order matters: the take ends while the engine and the service link still exist, helpers are
// told to quit before they are waited for, and the settings are saved before their file object
// goes.
void QuavermintApp::shutdown()
{
    QM_LOG_INFO("Quavermint tray app shutting down");
    // A running take is finished first, so that it is whole before the service may be stopped.
    if (recordingEngine != nullptr && recordingEngine->isActive()) {
        QM_LOG_INFO("Shutdown: finishing the running take");
        stopRecordingSteps();
    }
    telemetry::flushAndStop(3000);
    core->quitting.exchange(true);
    for (int i = 0; i < kProbeWaitSleeps && core->helperThreads.load() > 0; ++i) {
        juce::Thread::sleep(kProbeWaitSleepMs);
    }
    // Helpers still running are left behind. They share ownership of the core, so its state stays
    // valid for them, and once releaseWorker has run their withWorker calls return false.
    if (const auto running = core->helperThreads.load(); running > 0) {
        QM_LOG_WARN("PermissionProbe: {} probe thread(s) still running at shutdown", running);
    }
    storeOverlayPosition(); // 5
    stopServiceForOnDemandQuit(); // 6
    // 7.
    globalHotkey.reset();
    levelMonitor.reset();
    recordingEngine.reset();
    core->releaseWorker().reset();
    softwareUpdater.reset();
    handOverListener.reset();
    // By now the engine and the service link are gone and can no longer change the state being
    // saved.
    saveSettings(); // 8
    // 9.
    deleteInterface();
    if (lookAndFeel != nullptr) {
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        lookAndFeel.reset();
    }
    settingsFile.reset();
    // 10.
    if (holdsInstanceLock) {
        // A launch turned away by the instance lock never began a session, so it has none to end.
        sentry::endSession();
    }
    reportingGuard.reset();
    QM_LOG_INFO("Quavermint tray app exited cleanly");
}

// In any mode but on-demand the service is left running when the tray application quits.
void QuavermintApp::stopServiceForOnDemandQuit()
{
    juce::String mode;
    {
        const juce::ScopedLock hold(state.lock);
        mode = state.daemonMode;
    }
    if (mode != kDaemonModeOnDemand) {
        return;
    }
    QM_LOG_INFO("on-demand mode: signalling daemon to shut down");
    // Blocks the message thread for up to 2000 ms. Whatever the result, quitting goes on; the
    // outcome only decides what is logged.
    const auto result = stopServiceByPidFile(servicePidFile(), kServiceStopWait);
    if (result == ServiceStopResult::refused) {
        QM_LOG_WARN("on-demand mode: the pid file does not name our service; nothing was signalled");
    } else if (result == ServiceStopResult::stillRunning) {
        QM_LOG_WARN("on-demand mode: the service is still ending after {} ms", kServiceStopWait.count());
    }
}

// The qualified name picks the free function; plain saveSettings would find this member, which
// takes no arguments.
void QuavermintApp::saveSettings() { quavermint::saveSettings(settingsFile.get(), state, SettingsPlaces::standard()); }

} // namespace quavermint
