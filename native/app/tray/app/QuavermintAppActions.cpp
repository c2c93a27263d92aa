// The actions behind the panel's and the overlay's callbacks: settings switches, the overlay, the
// daemon mode, the hot key and the log export.
#include "app/tray/app/QuavermintApp.h"

#include "app/tray/agents/LaunchAgent.h"
#include "app/tray/desktop/GlobalHotkey.h"
#include "app/tray/app/AppTray.h"
#include "app/tray/icon/ProductWebsite.h"
#include "app/tray/overlay/FloatingOverlay.h"
#include "app/tray/panel/QuavermintLookAndFeel.h"
#include "app/tray/panel/TrayPopupPanel.h"
#include "app/tray/worker/IPCWorker.h"
#include "core/log/Log.h"
#include "core/util/AppSupportPaths.h"
#include "platform/os/DetachedProgram.h"

#include <algorithm>

namespace quavermint {
namespace {

// Opens `target` (a folder, or the folder holding a file) in the desktop's file manager, through
// xdg-open started from an argument vector.
void reveal(const juce::File& target)
{
    // A path that is not an existing folder falls back to its parent: exportLogs passes the zip to
    // open the folder around it, and the log folder to open that folder itself.
    const auto folder = target.isDirectory() ? target : target.getParentDirectory();
    const auto xdgOpen = os::findProgram("xdg-open");
    // A failure is only logged, so callers get no result to act on. The path travels as one
    // argument, so spaces in it need no quoting.
    if (!xdgOpen || !os::startDetached(*xdgOpen, {folder.getFullPathName().toStdString()})) {
        QM_LOG_WARN("Reveal: could not start xdg-open for {}", folder.getFullPathName().toStdString());
    }
}

juce::File desktopFolder() { return juce::File::getSpecialLocation(juce::File::userDesktopDirectory); }

} // namespace

// Needs createInterface to have run first, because each binder skips a face that is still null.
// The binders assign their callbacks, so a second call replaces them.
void QuavermintApp::wireCallbacks()
{
    bindPanel();
    bindPanelSettings();
    bindOverlay();
}

// These callbacks capture plain `this` because the application owns the panel. The dialogs below,
// which can outlive it, take the weak `alive` handle instead.
void QuavermintApp::bindPanel()
{
    if (popupPanel == nullptr) {
        return;
    }
    auto& panel = *popupPanel;
    panel.onStartRecording = [this] { doStartRecording(); };
    panel.onStopRecording = [this] { stopRecordingSteps(); };
    panel.onDiscardRecording = [this] { doDiscardRecording(); };
    panel.onFeedbackProtectionChanged = [this](bool on) { changeFeedbackProtection(on); };
    panel.onStartDaemon = [this] {
        // Without a service link the request is dropped; nothing queues it for later.
        if (auto* worker = core->worker()) {
            worker->requestStartDaemon();
        }
    };
    panel.onSourceModeChanged = [this](bool chosen) {
        {
            // The inner scope releases the state lock before the settings are saved and the panel
            // is redrawn.
            const juce::ScopedLock hold(state.lock);
            state.chooseMode = chosen;
        }
        saveSettings();
        QM_LOG_INFO("Source mode -> {}", chosen ? "chosen apps" : "system audio");
        refreshPanel();
    };
    panel.onChosenAppsChanged = [this](std::vector<ChosenApp> apps) {
        {
            const juce::ScopedLock hold(state.lock);
            // The new list replaces the old one whole. It arrives by value and is moved in, so no
            // strings are copied while the lock is held.
            state.chosenApps = std::move(apps);
        }
        saveSettings();
        refreshPanel();
    };
    panel.onSystemAudioChanged = [this](bool on) { switchSystemAudio(on); };
    panel.onInputChanged = [this](bool on, std::string uid, std::string name) { switchInput(on, uid, name); };
    panel.isUpdateAvailable = [this] { return isUpdateAvailable(); };
    panel.availableUpdateVersion = [this] { return availableUpdateVersion(); };
    panel.onInstallUpdate = [this] { checkForUpdates(); };
}

// What the settings window changes; it reaches the application through the panel's callbacks.
void QuavermintApp::bindPanelSettings()
{
    if (popupPanel == nullptr) {
        return;
    }
    auto& panel = *popupPanel;
    panel.onSampleRateChanged = [this](juce::uint32 rate) {
        // Here the save runs with the lock still held, so no other thread that takes it can change
        // the state between the assignment and the save. juce::CriticalSection is re-entrant, so
        // code called on this thread may lock it again.
        const juce::ScopedLock hold(state.lock);
        state.recordingSampleRate = rate;
        saveSettings();
    };
    panel.onBitDepthChanged = [this](int bits) {
        const juce::ScopedLock hold(state.lock);
        state.recordingBitDepth = bits;
        saveSettings();
    };
    panel.onFolderChanged = [this](const juce::File& folder) {
        const juce::ScopedLock hold(state.lock);
        state.recordingFolder = folder;
        saveSettings();
    };
    panel.onExportLogs = [this] { exportLogs(); };
    panel.onOverlayChanged = [this](bool shown) { setOverlayEnabled(shown); };
    // std::nullopt means "leave as it is": the style callback keeps the stored colour, and the
    // colour callback keeps the stored style.
    panel.onIndicatorStyleChanged = [this](int style) { setIndicator(style, std::nullopt); };
    panel.onIndicatorColourChanged = [this](juce::uint32 argb) { setIndicator(std::nullopt, argb); };
    panel.onDaemonModeChanged = [this](const juce::String& mode) { requestDaemonModeChange(mode); };
    panel.onHotkeyCaptureActive = [this](bool listening) { setHotkeyCaptureActive(listening); };
    panel.onHotkeyChanged = [this](unsigned modifiers, int key) { setHotkey(modifiers, key); };
}

void QuavermintApp::bindOverlay()
{
    if (floatingOverlay != nullptr) {
        floatingOverlay->onStartRecording = [this] { doStartRecording(); };
        floatingOverlay->onStopRecording = [this] { stopRecordingSteps(); };
        floatingOverlay->onDiscardRecording = [this] { doDiscardRecording(); };
    }
}

// Changes whichever of the two values is given, then hands the tray the full pair. With style 2
// and no colour, the tray gets style 2 and the colour already stored.
void QuavermintApp::setIndicator(std::optional<int> style, std::optional<juce::uint32> colour)
{
    int shownStyle = 0;
    juce::uint32 shownColour = 0;
    {
        const juce::ScopedLock hold(state.lock);
        if (style) {
            state.indicatorStyle = *style;
        }
        if (colour) {
            state.indicatorColour = *colour;
        }
        // Both values are copied out under the lock so that the tray can be called after it is
        // released.
        shownStyle = state.indicatorStyle;
        shownColour = state.indicatorColour;
        saveSettings();
    }
    if (appTray != nullptr) {
        appTray->setRecordingAppearance(shownStyle, juce::Colour(shownColour));
    }
}

// Moves the input between "alone" (inputOn) and "mixed into the system audio" (inputMix).
// Switching on turns inputOn/inputMix from true/false into false/true; switching off turns
// false/true back into true/false. With the input off, both flags are false and stay so.
void QuavermintApp::switchSystemAudio(bool on)
{
    {
        const juce::ScopedLock hold(state.lock);
        if (on && state.inputOn) {
            state.inputOn = false; // the input alone becomes the input mixed into the system audio
            state.inputMix = true;
        } else if (!on && state.inputMix) {
            state.inputOn = true; // the mixed input goes on alone
            state.inputMix = false;
        }
    }
    saveSettings();
    QM_LOG_INFO("System audio -> {}", on ? "on" : "off");
    refreshPanel();
}

void QuavermintApp::switchInput(bool on, const std::string& uid, const std::string& name)
{
    {
        const juce::ScopedLock hold(state.lock);
        if (on) {
            // An input that already runs alone stays alone and just changes device: inputOn is
            // true, so inputMix becomes false. Otherwise the input joins the system audio: inputOn
            // is false, so inputMix becomes true. Either way the two flags are not both set.
            state.inputMix = !state.inputOn;
            state.inputUid = uid;
            state.inputName = name;
        } else {
            // Clearing both flags leaves inputUid and inputName untouched, so the last chosen
            // device stays in the state.
            state.inputOn = false;
            state.inputMix = false;
        }
    }
    saveSettings();
    if (!on) {
        QM_LOG_INFO("Input -> off");
    } else if (uid.empty()) {
        QM_LOG_INFO("Input -> system default input");
    } else {
        QM_LOG_INFO("Input -> {} ({})", name, uid);
    }
    refreshPanel();
}

// Switching protection on, or off once the warning is suppressed, takes effect at once. Otherwise
// the stored value stays unchanged until the user presses "Disable" in the dialog.
void QuavermintApp::changeFeedbackProtection(bool enabled)
{
    bool suppressed = false;
    {
        const juce::ScopedLock hold(state.lock);
        suppressed = state.fpDisableWarningSuppressed;
    }
    if (enabled || suppressed) {
        setFeedbackProtection(enabled);
        return;
    }
    // The final `true` of enterModalState makes JUCE delete the window once it is dismissed. This
    // method returns immediately and the answer arrives later in the callback.
    auto* window = new juce::AlertWindow(
        "Disable Feedback Protection?",
        "Disabling Feedback Protection means Quavermint will capture your DAW's own output too. If you have input "
        "monitoring enabled through speakers, this can cause an audible feedback loop.\n\nMost users should leave "
        "this on.",
        juce::MessageBoxIconType::WarningIcon);
    // AlertWindow does not own its custom components. The callback's copy of this shared pointer
    // keeps the toggle alive while the window is open and lets the callback read the tick.
    auto toggle = std::make_shared<juce::ToggleButton>("Don't show this again");
    toggle->setName({}); // a named custom component gets its name drawn above it
    toggle->setSize(260, 24);
    window->addCustomComponent(toggle.get());
    window->addButton("Disable", 1, juce::KeyPress(juce::KeyPress::returnKey));
    window->addButton("Cancel", 0, juce::KeyPress(juce::KeyPress::escapeKey));
    window->enterModalState(
        true,
        juce::ModalCallbackFunction::create([weak = std::weak_ptr<QuavermintApp*>(alive), toggle](int result) {
            // The application may be gone by the time the dialog closes. Its `alive` pointer then
            // no longer locks, and the callback leaves without touching any member.
            const auto app = weak.lock();
            if (app == nullptr) {
                return;
            }
            auto& self = **app;
            if (result == 1) {
                {
                    const juce::ScopedLock hold(self.state.lock);
                    // `|=` can set the suppression but not clear it. It must come before
                    // setFeedbackProtection, whose save also covers this flag. A tick followed by
                    // Cancel is discarded.
                    self.state.fpDisableWarningSuppressed |= toggle->getToggleState();
                }
                self.setFeedbackProtection(false);
            }
            self.refreshPanel(); // a cancelled switch shows protection on again
        }),
        true);
}

// Stores and saves the setting before telling the service, outside the lock. With no service link,
// the saved value is all that changes.
void QuavermintApp::setFeedbackProtection(bool enabled)
{
    {
        const juce::ScopedLock hold(state.lock);
        state.feedbackProtection = enabled;
        saveSettings();
    }
    if (auto* worker = core->worker()) {
        worker->requestSetFeedbackProtection(enabled);
    }
}

void QuavermintApp::setOverlayEnabled(bool enable)
{
    {
        const juce::ScopedLock hold(state.lock);
        state.showOverlay = enable;
    }
    // The flag is already set here, so isOverlayEnabled gives the new value while the overlay is
    // being shown or hidden.
    showOverlay(enable);
    saveSettings();
    QM_LOG_INFO("Overlay: {} (persisted)", enable ? "enabled" : "disabled");
}

bool QuavermintApp::isOverlayEnabled() const
{
    const juce::ScopedLock hold(state.lock);
    return state.showOverlay;
}

// Only a move to on-demand mode asks for confirmation. Choosing the current mode again does
// nothing, so it neither prompts nor reinstalls the agents.
void QuavermintApp::requestDaemonModeChange(const juce::String& mode)
{
    juce::String current;
    {
        const juce::ScopedLock hold(state.lock);
        current = state.daemonMode;
    }
    if (mode == current) {
        return;
    }
    if (mode != kDaemonModeOnDemand) {
        applyDaemonMode(mode);
        return;
    }
    const juce::String message =
        "In on-demand mode, the Quavermint daemon runs only while Quavermint is open.\n"
        "This changes how the three recording paths behave:\n\n"
        "  -  Saves background memory and CPU when Quavermint is closed.\n"
        "  -  No update prompts during other work: updates are checked only while Quavermint is open.\n\n"
        "  !  Virtual device (\"Quavermint Input\"): apps like Audacity, OBS, Zoom, or Discord will\n"
        "     record SILENCE with NO warning if Quavermint isn't open at the time of recording.\n\n"
        "  !  VST3 plugin in your DAW: meters will sit at -inf until you open Quavermint. Failure is\n"
        "     visible, but you'll need to remember to start Quavermint before hitting record in your DAW.\n\n"
        "  =  Tray recorder: unaffected - you're opening Quavermint anyway to record this way.";
    auto* window = new juce::AlertWindow("Switch to On-Demand Mode?", message, juce::MessageBoxIconType::WarningIcon);
    // The guide opens through xdg-open: the link's own URL would go through JUCE's browser launch,
    // a shell command line.
    auto learnMore = std::make_shared<juce::HyperlinkButton>(
        juce::String::fromUTF8("Learn more about On-Demand mode \xe2\x86\x97"), juce::URL());
    // A JUCE button takes its constructor text as its component name too; clearing the name leaves
    // the visible text in place.
    learnMore->setName({});
    learnMore->setSize(550, 20);
    learnMore->setJustificationType(juce::Justification::centredLeft);
    learnMore->onClick = [] { openProductPage(QUAVERMINT_SITE_ADDRESS, "/guides/on-demand-mode"); };
    window->addCustomComponent(learnMore.get());
    auto toggle = std::make_shared<juce::ToggleButton>(
        "I understand the trade-off and accept the risk of silent recordings when Quavermint is closed");
    toggle->setName({});
    // At least 550 wide, and wider if the look needs more for this long sentence: a needed width
    // of 610 gives 610, while 480 gives 550.
    toggle->setSize(std::max(550, QuavermintLookAndFeel::toggleWidthToShow(toggle->getButtonText())), 28);
    window->addCustomComponent(toggle.get());
    window->addButton("Cancel", 0, juce::KeyPress(juce::KeyPress::escapeKey));
    // Unlike "Disable" in the other dialog, this button is given no shortcut key.
    window->addButton("Switch to On-Demand", 1);
    // The callback does not read `learnMore`; it captures the link to keep it alive as long as the
    // window can show it.
    window->enterModalState(
        true,
        juce::ModalCallbackFunction::create(
            [weak = std::weak_ptr<QuavermintApp*>(alive), learnMore, toggle](int result) {
                const auto app = weak.lock();
                if (app == nullptr) {
                    return;
                }
                // The switch needs both the button and the tick. The button alone brings up the
                // reminder and, like Cancel, refreshes the panel and overlay with the mode
                // unchanged; the question is not asked again by itself.
                if (result == 1 && toggle->getToggleState()) {
                    (*app)->applyDaemonMode(kDaemonModeOnDemand);
                    return;
                }
                if (result == 1) {
                    juce::AlertWindow::showMessageBoxAsync(
                        juce::MessageBoxIconType::InfoIcon, "Acknowledgment required",
                        "Please tick the acknowledgment box to confirm the trade-off, or click Cancel to stay on "
                        "Always-on mode.");
                }
                (*app)->refreshPanel();
                (*app)->refreshOverlay();
            }),
        true);
}

void QuavermintApp::applyDaemonMode(const juce::String& mode)
{
    {
        const juce::ScopedLock hold(state.lock);
        state.daemonMode = mode;
    }
    saveSettings();
    // Any mode string other than the on-demand one counts as always-on here. Both modes go through
    // the same install call, which is told which one applies.
    const bool onDemand = mode == kDaemonModeOnDemand;
    if (onDemand) {
        QM_LOG_INFO("Daemon mode: switching to on-demand (daemon LaunchAgent stays registered with RunAtLoad=false so "
                    "kickstart can still start it)");
    } else {
        QM_LOG_INFO("Daemon mode: switching to always-on (installing LaunchAgents)");
    }
    launch_agent::install(onDemand);
}

// Key 0 means "no hot key" and removes the binding. A new chord is stored only after it has been
// bound, so a refused one leaves the previous chord in the state and the settings.
void QuavermintApp::setHotkey(unsigned modifiers, int key)
{
    if (globalHotkey == nullptr) {
        return;
    }
    if (key == 0) {
        globalHotkey->clear();
        {
            const juce::ScopedLock hold(state.lock);
            state.hotkeyModifiers = 0;
            state.hotkeyKey = 0;
        }
        saveSettings();
        QM_LOG_INFO("GlobalHotkey: cleared by the user");
    } else if (globalHotkey->setBinding(modifiers, key)) {
        {
            const juce::ScopedLock hold(state.lock);
            state.hotkeyModifiers = modifiers;
            state.hotkeyKey = key;
        }
        saveSettings();
        QM_LOG_INFO("GlobalHotkey: rebound to {}", globalHotkey->describeBinding().toStdString());
    } else {
        // The key code is logged as a character: 82 appears as 'R'.
        QM_LOG_WARN("GlobalHotkey: rebinding to mods={} key='{}' failed (chord likely owned by another app)", modifiers,
                    static_cast<char>(key));
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, "Hotkey unavailable",
                                               "Another app already owns that key combination.\nTry a different chord.");
    }
    // Reached after clearing, rebinding and failure alike, so the panel is redrawn even when the
    // chord was refused.
    refreshPanel();
}

// Releases the live binding during capture, so pressing the current chord does not act as the hot
// key. The state keeps the chord, and the call with `false` binds it again from there.
void QuavermintApp::setHotkeyCaptureActive(bool listening)
{
    if (globalHotkey == nullptr) {
        return;
    }
    if (listening) {
        globalHotkey->clear();
        QM_LOG_INFO("GlobalHotkey: released while the capture field is listening");
        return;
    }
    unsigned modifiers = 0;
    int key = 0;
    {
        const juce::ScopedLock hold(state.lock);
        modifiers = state.hotkeyModifiers;
        key = state.hotkeyKey;
    }
    // A stored key of 0 means there was no binding, so there is nothing to restore and no warning
    // to log.
    if (key != 0 && !globalHotkey->setBinding(modifiers, key)) {
        QM_LOG_WARN("GlobalHotkey: could not restore the previous binding after capture");
    }
}

// Zips the tray and daemon logs that exist, plus the newest plugin log, onto the desktop and opens
// that folder. With nothing to pack, or if writing fails, it opens the log folder instead.
void QuavermintApp::exportLogs()
{
    const juce::File logs(logsDir().string());
    juce::Array<juce::File> files;
    for (const char* name : {"quavermint-tray.log", "quavermint-daemon.log", "quavermint-tray-recent.log",
                             "quavermint-daemon-recent.log"}) {
        if (const auto file = logs.getChildFile(name); file.existsAsFile()) {
            files.add(file);
        }
    }
    juce::File newestPluginLog;
    for (const auto& file : logs.findChildFiles(juce::File::findFiles, false, "quavermint-plugin-*.log")) {
        // An empty juce::File means "none found yet". The comparison is strict, so of two logs
        // with equal times the first found stays.
        if (newestPluginLog == juce::File() || file.getLastModificationTime() > newestPluginLog.getLastModificationTime()) {
            newestPluginLog = file;
        }
    }
    // If the newest plugin log is empty it is left out, and no older one takes its place.
    if (newestPluginLog != juce::File() && newestPluginLog.getSize() > 0) {
        files.add(newestPluginLog);
    }
    if (files.isEmpty()) {
        reveal(logs);
        return;
    }
    juce::ZipFile::Builder builder;
    for (const auto& file : files) {
        // Level 9 is the strongest compression. Storing the bare file name keeps the folder path
        // out of the archive.
        builder.addFile(file, 9, file.getFileName());
    }
    // The name goes down to the minute: an export at 14:05 ends in "-1405.zip", and a second one
    // within that minute replaces the first.
    const auto target = desktopFolder().getChildFile(
        "Quavermint-logs-" + juce::Time::getCurrentTime().formatted("%Y-%m-%d-%H%M") + ".zip");
    target.getParentDirectory().createDirectory();
    // juce::FileOutputStream appends to an existing file, so an old zip of the same name has to go
    // first.
    target.deleteFile();
    bool written = false;
    {
        // The scope closes the stream before the file is deleted or shown below.
        juce::FileOutputStream out(target, 32768);
        written = out.openedOk() && builder.writeToStream(out, nullptr) && out.getStatus().wasOk();
        out.flush();
        // Data may still sit in the stream's buffer after writeToStream succeeds, so the status is
        // checked again after the flush to catch a late error such as a full disk.
        written = written && out.getStatus().wasOk();
    }
    if (!written) {
        QM_LOG_WARN("Export Logs: could not write the zip — revealing the folder instead");
        // Removes whatever part of the zip was written, so no broken archive stays on the desktop.
        target.deleteFile();
        reveal(logs);
        return;
    }
    QM_LOG_INFO("Export Logs: wrote {} ({} files)", target.getFullPathName().toStdString(), files.size());
    reveal(target);
}

} // namespace quavermint
