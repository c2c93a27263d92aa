// The 33 ms refresh: what the service link, the audio and record threads and the recorder changed
// becomes texts, visibility, layout and repaints. One piece per concern (the update notice, the
// takes, the status line, the service's notices, the source summary, the meters); each says whether
// the editor's shape changed, and the tick then lays the editor out and fits it once. It never
// waits on another thread's work or on the disk: the folder size is measured by the recorder's
// scanner, and the texts come from plain functions (EditorStatusText, RecordPanelTexts).
#include "app/vst/editor/EditorMeter.h"
#include "app/vst/editor/EditorStatusText.h"
#include "app/vst/editor/PluginEditor.h"
#include "app/vst/editor/RecordPanelTexts.h"
#include "core/util/SourceSelection.h"

#include <string>

namespace quavermint {

namespace {

constexpr std::uint32_t kFolderSizeEveryMs = 2000;
constexpr std::int64_t kSummaryEveryMs = 1001;
constexpr int kUpdateReadTicks = 59;

// The unsigned difference wraps modulo 2^32 and is read as signed, so the test survives the
// millisecond counter starting over, as long as the two times lie less than 2^31 ms (about 24
// days) apart. With a deadline of 0xFFFFFFF0 and now at 5 the difference is 21, so the deadline
// has passed; a plain now >= deadline would say it has not.
bool reached(std::uint32_t now, std::uint32_t deadline) {
    return static_cast<std::int32_t>(now - deadline) >= 0;
}

// Returns true when the visibility flipped, so that callers can add the result to layoutDue. It
// compares the component's own flag, which JUCE keeps apart from whether its parents are showing.
template <class C>
bool setVisibleIfChanged(C& component, bool visible) {
    if (component.isVisible() == visible) {
        return false;
    }
    component.setVisible(visible);
    return true;
}

} // namespace

void PluginEditor::timerCallback() {
    guarded("timerCallback", [this] { tick(); });
}

void PluginEditor::tick() {
    // The first tick lays out whatever the pieces report, because their remembered values may
    // already match and show no change.
    bool layoutDue = !firstTickDone;
    firstTickDone = true;
    // The |= matters here: unlike ||, it runs the right-hand side even when a layout is already
    // due, and these calls also update texts and state.
    layoutDue |= refreshUpdateNotice();

    // The shared flags are read once and passed on, so the status line and the notices of one tick
    // agree even if another thread changes a flag in between. Relaxed loads are enough for
    // independent flags that guard no other data.
    ServiceView service;
    service.connected = state->connected.load(std::memory_order_relaxed);
    service.sandboxBlocked = state->sandboxBlocked.load(std::memory_order_relaxed);
    service.prepared = state->prepared.load(std::memory_order_relaxed);
    service.capturing = state->capturing.load(std::memory_order_relaxed);

    layoutDue |= refreshTakes();
    layoutDue |= refreshStatus(service);
    layoutDue |= refreshServiceNotices(service);
    refreshSourceWhenDue();

    std::array<float, 4> levels{};
    for (size_t i = 0; i < levels.size(); ++i) {
        levels[i] = state->levels[i].load(std::memory_order_relaxed);
    }
    meters.update(levels, env.milliseconds());

    if (mode() == CaptureMode::record) {
        refreshRecordPanel();
    }
    if (layoutDue) {
        relayout();
    } else {
        updateVisibility();
    }
    repaint();
}

bool PluginEditor::refreshUpdateNotice() {
    // The old count is compared, so starting from 0 the first 59 calls return and the 60th reads
    // the notice, roughly every two seconds at 33 ms a tick.
    if (tickCount++ < kUpdateReadTicks) {
        return false;
    }
    tickCount = 0;
    const juce::String update = readAvailableUpdate();
    // A notice that disappears counts as a change too: the text becomes empty, differs from the
    // remembered one and asks for a layout.
    if (update == availableUpdate) {
        return false;
    }
    availableUpdate = update;
    return true;
}

bool PluginEditor::refreshTakes() {
    bool layoutDue = false;
    const bool liveTabEnabled = !recording();
    if (liveTab.isEnabled() != liveTabEnabled) {
        liveTab.setEnabled(liveTabEnabled);
    }
    refreshFolderSize();

    const std::uint32_t now = env.milliseconds();
    // A deadline of 0 means there is no undo offer. Once a real one passes, the pending deletion
    // becomes final; until then undoDelete can still bring the take back.
    if (undoDeadlineMs != 0 && reached(now, undoDeadlineMs)) {
        undoDeadlineMs = 0;
        processor.takeRecorder().commitPendingDelete();
        layoutDue = true;
    }

    auto& recorder = processor.takeRecorder();
    TakePlayer& player = processor.takePreview();
    player.poll();
    // An idle player counts as an empty file. The end of a preview therefore differs from
    // shownPreviewFile and refreshes the list, just as the start of one does.
    const juce::File playing = player.mode() != TakePlayer::Mode::idle ? player.currentFile() : juce::File();
    // Packs the number of takes and the selection into one number: 3 takes with index 1 selected
    // give 3002. A change that keeps both, such as a rename, does not alter it, so renameTake
    // refreshes the list itself.
    const int signature = static_cast<int>(recorder.takes().size()) * 1000 + recorder.selectedIndex() + 1;
    if (signature != takeListSignature || playing != shownPreviewFile) {
        takeListSignature = signature;
        shownPreviewFile = playing;
        refreshTakeList();
        layoutDue = true;
    }
    if (playing != juce::File()) {
        content.repaint(wavePanelArea);
    }
    if (noticeDeadlineMs != 0 && reached(now, noticeDeadlineMs)) {
        noticeDeadlineMs = 0;
        noticeText.clear();
        refreshTakeList();
    }
    return layoutDue;
}

bool PluginEditor::refreshStatus(const ServiceView& service) {
    StatusInputs inputs;
    inputs.connected = service.connected;
    inputs.sandboxBlocked = service.sandboxBlocked;
    inputs.prepared = service.prepared;
    inputs.capturing = service.capturing;
    inputs.captureRate = state->captureRate.load(std::memory_order_relaxed);
    inputs.captureChannels = state->captureChannels.load(std::memory_order_relaxed);
    const StatusLine line = statusLineFor(inputs, hostName());
    // The dot is not part of the label, so a new colour repaints the content around it, 16 px
    // further out at the sides and 4 px at top and bottom.
    if (line.dot != statusDotColour) {
        statusDotColour = line.dot;
        content.repaint(statusLabel.getBounds().expanded(16, 4));
    }
    statusLabel.setColour(juce::Label::textColourId, line.text);
    bool layoutDue = false;
    if (statusLabel.getText() != line.line) {
        statusLabel.setText(line.line, juce::dontSendNotification);
        layoutDue = true; // the line may take two rows, and the status chips make room for it
    }

    const bool isLive = mode() == CaptureMode::liveToTrack;
    const bool outputEnabled = state->outputEnabled.load(std::memory_order_relaxed);
    connectedShown = service.connected;
    liveOutputShown = service.connected && isLive && outputEnabled;
    // One number for the facts that change the layout: 1 for connected, 2 for live output, and the
    // routing tool bits from 8 upwards. Connected with live output and tool bits of 1 gives 1 + 2
    // + 8 = 11. Comparing it with the last value catches a change in any of them.
    const int layoutNow = (service.connected ? 1 : 0) + (liveOutputShown ? 2 : 0) +
                          8 * static_cast<int>(state->routingToolBits.load(std::memory_order_relaxed));
    if (layoutNow != layoutSignature) {
        layoutSignature = layoutNow;
        layoutDue = true;
    }
    const double rate = processor.getSampleRate();
    const int block = processor.getBlockSize();
    // Without a valid rate and block size the expected line is empty. shownLatency is compared
    // here but not stored, so a mismatch asks for a layout on each tick until it is updated
    // elsewhere.
    if ((rate > 0.0 && block > 0 ? latencyText(rate, block) : juce::String()) != shownLatency) {
        layoutDue = true; // the host changed its block: the footer is laid out for the new line
    }
    // The signature above ignores the output switch while disconnected, so this comparison catches
    // a change in live mode without a connection.
    if (isLive && outputEnabled != outputEnabledShown) {
        layoutDue = true;
    }
    // Remembered in both modes, so a switch to live mode does not compare against a stale value.
    outputEnabledShown = outputEnabled;
    return layoutDue;
}

bool PluginEditor::refreshServiceNotices(const ServiceView& service) {
    bool layoutDue = false;

    const bool other = state->leaseHeldElsewhere.load(std::memory_order_relaxed);
    if (other) {
        std::string holder;
        {
            // The lock covers just the copy of the string; the label is set after its release, so
            // a thread that wants the mutex does not wait for interface work.
            std::lock_guard lock(state->leaseMutex);
            holder = state->leaseHolderHost;
        }
        oneCapturerLabel.setText(oneCapturerText(juce::String(holder)), juce::dontSendNotification);
    }
    // The label text follows a change of holder on each tick, but a layout is needed just when the
    // notice appears or goes away.
    if (other != otherOwnerShown) {
        otherOwnerShown = other;
        layoutDue = true;
    }

    const std::string slug = guideSlug(env.host, *state);
    guideLink.setButtonText(
        guideLinkText(state->excludedCount.load(std::memory_order_relaxed), !slug.empty(), hostName()));
    guideAddress = juce::String(guideUrlFor(slug));

    const bool bannerWanted = state->versionSeverity.load(std::memory_order_relaxed) != 0;
    // The text is set before the banner is shown, so it does not appear with an outdated version.
    if (bannerWanted) {
        versionBanner.setText(versionBannerText(state->serviceVersion[0].load(), state->serviceVersion[1].load(),
                                                state->serviceVersion[2].load()),
                              juce::dontSendNotification);
    }
    layoutDue |= setVisibleIfChanged(versionBanner, bannerWanted);

    // "Start Daemon": shown while the service cannot be reached; its "Starting..." ends when the
    // service answers or the link reports why it could not start it.
    auto outcome = state->daemonStart.load(std::memory_order_relaxed);
    // A start outcome is dropped as soon as the service is connected. Otherwise an old failure
    // would reach errorLineText again after a later disconnect.
    if (service.connected && outcome != DaemonStartOutcome::none) {
        state->daemonStart.store(DaemonStartOutcome::none, std::memory_order_relaxed);
        outcome = DaemonStartOutcome::none;
    }
    // Ends the waiting state that startDaemon began. The connection is tested as well as the
    // outcome, because the outcome has just been reset to none if the service answered.
    if (daemonStarting && (service.connected || outcome != DaemonStartOutcome::none)) {
        daemonStarting = false;
        startDaemonButton.setButtonText("Start Daemon");
        startDaemonButton.setEnabled(true);
    }
    // The picker and the mode chooser are part of the condition because setPickerOpen hides this
    // button once, and the next tick would otherwise show it again on top.
    layoutDue |= setVisibleIfChanged(startDaemonButton,
                                     !service.sandboxBlocked && !service.connected && !pickerOpen && !modeChooserOpen);
    if (service.connected != connectedSeen) {
        connectedSeen = service.connected;
        layoutDue = true;
    }

    const auto status = static_cast<std::uint32_t>(state->captureStatus.load(std::memory_order_relaxed));
    std::string message;
    // The message is fetched just for a non-zero status, so a text left over from an earlier
    // problem is not passed on once the status is back to 0.
    if (status != 0) {
        std::lock_guard lock(state->messageMutex);
        message = state->userMessage;
    }
    const juce::String error =
        errorLineText(status, juce::String(message), service.connected, static_cast<int>(outcome));
    errorLabel.setText(error, juce::dontSendNotification);
    layoutDue |= setVisibleIfChanged(errorLabel, error.isNotEmpty() && !pickerOpen && !modeChooserOpen);
    return layoutDue;
}

void PluginEditor::refreshSourceWhenDue() {
    // The time of the last refresh stays as it was while the picker is open, so if the interval
    // has run out by the time it closes, the next tick refreshes at once.
    if (pickerOpen) {
        return;
    }
    const std::int64_t wall = env.wallMilliseconds();
    if (wall - lastSummaryRefreshMs >= kSummaryEveryMs) {
        lastSummaryRefreshMs = wall;
        refreshSourceSummary();
    }
}

void PluginEditor::refreshFolderSize() {
    FolderSizeScanner& sizes = processor.takeRecorder().folderSizes();
    // A tick without a finished measurement leaves the label as it is; a measured size of 0 clears
    // it.
    if (const auto bytes = sizes.takeResult()) {
        folderSizeLabel.setText(*bytes > 0 ? juce::File::descriptionOfSizeInBytes(*bytes) : juce::String(),
                                juce::dontSendNotification);
    }
    const std::uint32_t now = env.milliseconds();
    // The unsigned difference stays right when the counter wraps. folderSizeDue skips the wait and
    // is set when the recordings folder changes, so the new folder is measured on the next tick.
    if (!folderSizeDue && now - lastFolderSizeMs <= kFolderSizeEveryMs) {
        return;
    }
    folderSizeDue = false;
    lastFolderSizeMs = now;
    sizes.request(); // measured on the recorder's scanner thread; the result shows on a later tick
}

// Reads the shared selection file, publishes the choice in the state under sourceMutex, then
// updates the section with the lock released. Because the file is read again about once a second,
// a choice written by another instance shows up here too.
void PluginEditor::refreshSourceSummary() {
    const SourceSelection selection = loadSourceSelection(processor.preferences().folder() / "source-selection");
    {
        std::lock_guard lock(state->sourceMutex);
        state->chosen = selection.chosen;
        state->chosenApps = selection.apps;
    }
    sourceSection.update(selection.chosen, false, selection.apps);
    // The input has two forms, inputOn for the input alone and mix for the input together with the
    // system sound, so either one counts as on.
    sourceSection.setInput(selection.inputOn || selection.mix, juce::String(selection.inputName), selection.mix);
    std::vector<std::string> missing;
    {
        std::lock_guard lock(state->sourceMutex);
        missing = state->missingApps;
    }
    sourceSection.setMissingApps(missing);
}

void PluginEditor::commitUndoOffer() {
    // Cleared before the commit, so that refreshTakes does not commit the same deletion a second
    // time when the old deadline comes round.
    undoDeadlineMs = 0;
    processor.takeRecorder().commitPendingDelete();
    relayout();
}

} // namespace quavermint
