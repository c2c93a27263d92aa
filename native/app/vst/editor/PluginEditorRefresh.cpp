// The 33 ms refresh: what the service link, the audio and record threads and the recorder changed
// becomes texts, visibility, layout and repaints. It never waits on another thread's work.
#include "app/vst/editor/EditorStatusText.h"
#include "app/vst/editor/PluginEditor.h"
#include "app/vst/editor/RecordPanelTexts.h"
#include "core/util/SourceSelection.h"

#include <algorithm>
#include <string>

namespace quavermint {

namespace {

constexpr std::uint32_t kFolderSizeEveryMs = 2000;
constexpr std::int64_t kSummaryEveryMs = 1001;
constexpr int kUpdateReadTicks = 59;
constexpr float kFall = 0.93f;
constexpr std::uint32_t kPeakHoldMs = 1000;
constexpr std::uint32_t kPeakCopyMs = 200;

bool reached(std::uint32_t now, std::uint32_t deadline) {
    return static_cast<std::int32_t>(now - deadline) >= 0;
}

} // namespace

void PluginEditor::timerCallback() {
    guarded("timerCallback", [this] { tick(); });
}

void PluginEditor::tick() {
    if (!firstTickDone) {
        firstTickDone = true;
        relayout();
    }
    if (tickCount++ >= kUpdateReadTicks) {
        tickCount = 0;
        const juce::String update = readAvailableUpdate();
        if (update != availableUpdate) {
            availableUpdate = update;
            resized();
            fitHeightToContent();
            repaint();
        }
    }

    const bool connected = state->connected.load(std::memory_order_relaxed);
    const bool sandboxBlocked = state->sandboxBlocked.load(std::memory_order_relaxed);
    const bool prepared = state->prepared.load(std::memory_order_relaxed);
    const bool capturing = state->capturing.load(std::memory_order_relaxed);
    const bool isLive = mode() == CaptureMode::liveToTrack;
    const bool outputEnabled = state->outputEnabled.load(std::memory_order_relaxed);

    const bool liveTabEnabled = !recording();
    if (liveTab.isEnabled() != liveTabEnabled) {
        liveTab.setEnabled(liveTabEnabled);
    }

    refreshFolderSize();

    const std::uint32_t now = env.milliseconds();
    if (undoDeadlineMs != 0 && reached(now, undoDeadlineMs)) {
        commitUndoOffer();
    }

    auto& recorder = processor.takeRecorder();
    TakePlayer& player = processor.takePreview();
    player.poll();
    const juce::File playing = player.mode() != TakePlayer::Mode::idle ? player.currentFile() : juce::File();
    const int signature = static_cast<int>(recorder.takes().size()) * 1000 + recorder.selectedIndex() + 1;
    if (signature != takeListSignature || playing != shownPreviewFile) {
        takeListSignature = signature;
        shownPreviewFile = playing;
        refreshTakeList();
        relayout();
    }
    if (playing != juce::File()) {
        repaint(wavePanelArea);
    }

    if (noticeDeadlineMs != 0 && reached(now, noticeDeadlineMs)) {
        noticeDeadlineMs = 0;
        noticeText.clear();
        refreshTakeList();
    }

    refreshStatusLine(connected, sandboxBlocked, prepared, capturing);

    connectedShown = connected;
    liveOutputShown = connected && isLive && outputEnabled;
    const int layoutNow = (connected ? 1 : 0) + (liveOutputShown ? 2 : 0) +
                          8 * static_cast<int>(state->routingToolBits.load(std::memory_order_relaxed));
    if (layoutNow != layoutSignature) {
        layoutSignature = layoutNow;
        resized();
        fitHeightToContent();
        repaint();
    }

    const bool other = state->leaseHeldElsewhere.load(std::memory_order_relaxed);
    if (other) {
        std::string holder;
        {
            std::lock_guard lock(state->leaseMutex);
            holder = state->leaseHolderHost;
        }
        oneCapturerLabel.setText(oneCapturerText(juce::String(holder)), juce::dontSendNotification);
    }
    if (other != otherOwnerShown) {
        otherOwnerShown = other;
        relayout();
    }

    const std::string slug = guideSlug(env.host, *state);
    guideLink.setButtonText(guideLinkText(state->excludedCount.load(std::memory_order_relaxed), !slug.empty(), hostName()));
    guideAddress = juce::String(guideUrlFor(slug));

    const bool bannerWanted = state->versionSeverity.load(std::memory_order_relaxed) != 0;
    if (bannerWanted) {
        versionBanner.setText(versionBannerText(state->serviceVersion[0].load(), state->serviceVersion[1].load(),
                                                state->serviceVersion[2].load()),
                              juce::dontSendNotification);
    }
    if (versionBanner.isVisible() != bannerWanted) {
        versionBanner.setVisible(bannerWanted);
        resized();
    }

    const bool daemonButtonWanted = !sandboxBlocked && !connected && !pickerOpen;
    if (startDaemonButton.isVisible() != daemonButtonWanted) {
        startDaemonButton.setVisible(daemonButtonWanted);
    }

    if (isLive && outputEnabled != outputEnabledShown) {
        outputEnabledShown = outputEnabled;
        updateVisibility();
        resized();
        fitHeightToContent();
    } else {
        outputEnabledShown = outputEnabled;
        updateVisibility();
    }

    if (connected != connectedSeen) {
        connectedSeen = connected;
        if (connected) {
            startDaemonButton.setButtonText("Start Daemon");
            startDaemonButton.setEnabled(true);
        }
        updateVisibility();
        resized();
        fitHeightToContent();
    }

    if (!pickerOpen) {
        const std::int64_t wall = env.wallMilliseconds();
        if (wall - lastSummaryRefreshMs >= kSummaryEveryMs) {
            lastSummaryRefreshMs = wall;
            refreshSourceSummary();
        }
    }

    const auto status = static_cast<std::uint32_t>(state->captureStatus.load(std::memory_order_relaxed));
    if (status != 0) {
        std::string message;
        {
            std::lock_guard lock(state->messageMutex);
            message = state->userMessage;
        }
        errorLabel.setText(message.empty() ? captureErrorText(status) : juce::String(message),
                           juce::dontSendNotification);
        if (!errorLabel.isVisible() && !pickerOpen) {
            errorLabel.setVisible(true);
            resized();
        }
    } else if (errorLabel.isVisible()) {
        errorLabel.setVisible(false);
        resized();
    }

    refreshMeters();

    if (mode() == CaptureMode::record) {
        refreshRecordPanel();
    }
    repaint();
}

void PluginEditor::refreshStatusLine(bool connected, bool sandboxBlocked, bool prepared, bool capturing) {
    StatusInputs inputs;
    inputs.connected = connected;
    inputs.sandboxBlocked = sandboxBlocked;
    inputs.prepared = prepared;
    inputs.capturing = capturing;
    inputs.captureRate = state->captureRate.load(std::memory_order_relaxed);
    inputs.captureChannels = state->captureChannels.load(std::memory_order_relaxed);
    const StatusLine line = statusLineFor(inputs, hostName());
    if (line.dot != statusDotColour) {
        statusDotColour = line.dot;
        repaint(statusLabel.getBounds().expanded(16, 4));
    }
    statusLabel.setColour(juce::Label::textColourId, line.text);
    statusLabel.setText(line.line, juce::dontSendNotification);
}

void PluginEditor::refreshFolderSize() {
    const std::int64_t bytes = scannedFolderBytes->exchange(-1);
    if (bytes >= 0) {
        folderSizeLabel.setText(bytes > 0 ? juce::File::descriptionOfSizeInBytes(bytes) : juce::String(),
                                juce::dontSendNotification);
    }
    const std::uint32_t now = env.milliseconds();
    if (!folderSizeDue && now - lastFolderSizeMs <= kFolderSizeEveryMs) {
        return;
    }
    folderSizeDue = false;
    lastFolderSizeMs = now;
    // The size is measured on a thread of its own; a scan still running is left to finish.
    folderScan.reset();
    folderScan = std::make_unique<FolderSizeScan>(processor.takeRecorder().folders().recordingsFolder(),
                                                  [result = scannedFolderBytes](std::int64_t measured) {
                                                      result->store(measured);
                                                  });
}

void PluginEditor::refreshMeters() {
    const std::uint32_t now = env.milliseconds();
    for (size_t i = 0; i < meterLevels.size(); ++i) {
        const float level = state->levels[i].load(std::memory_order_relaxed);
        meterLevels[i] = level > meterLevels[i] ? level : meterLevels[i] * kFall;
    }
    for (size_t channel = 0; channel < peakHold.size(); ++channel) {
        const float peak = state->levels[channel].load(std::memory_order_relaxed);
        if (peak >= peakHold[channel]) {
            peakHold[channel] = peak;
            peakHoldSetMs[channel] = now;
        } else if (now - peakHoldSetMs[channel] > kPeakHoldMs) {
            peakHold[channel] = std::max(peakHold[channel] * kFall, peak);
        }
    }
    if (now - shownPeakHoldMs >= kPeakCopyMs) {
        shownPeakHold = peakHold;
        shownPeakHoldMs = now;
    }
}

void PluginEditor::refreshSourceSummary() {
    const SourceSelection selection = loadSourceSelection(processor.preferences().folder() / "source-selection");
    {
        std::lock_guard lock(state->sourceMutex);
        state->chosen = selection.chosen;
        state->chosenApps = selection.apps;
    }
    sourceSection.update(selection.chosen, false, selection.apps);
    sourceSection.setInput(selection.inputOn || selection.mix, juce::String(selection.inputName), selection.mix);
    std::vector<std::string> missing;
    {
        std::lock_guard lock(state->sourceMutex);
        missing = state->missingApps;
    }
    sourceSection.setMissingApps(missing);
}

void PluginEditor::commitUndoOffer() {
    undoDeadlineMs = 0;
    processor.takeRecorder().commitPendingDelete();
    relayout();
}

} // namespace quavermint
