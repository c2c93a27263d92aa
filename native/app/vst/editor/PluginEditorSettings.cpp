// The settings buttons and the update notice: output on and off, the first-run mode choice, "More
// settings", the routing help, taking the capture over, starting the service.
#include "app/vst/editor/PluginEditor.h"
#include "app/vst/editor/RecordPanelTexts.h"
#include "core/log/Log.h"

#include <fstream>
#include <sstream>

namespace quavermint {

void PluginEditor::setOutputEnabled(bool on) {
    state->outputEnabled.store(on, std::memory_order_relaxed);
    QM_LOG_INFO(on ? "PluginEditor: output enabled by user" : "PluginEditor: output muted by user");
    relayout();
}

void PluginEditor::chooseMode(unsigned chosen) {
    processor.clearFirstRun();
    QM_LOG_INFO("PluginEditor: mode chooser -> {}", chosen == 1 ? "route" : "record");
    // A choice of 1 selects mode 1, the routing one; every other value selects mode 0, recording.
    switchToMode(chosen == 1 ? 1 : 0);
    // The user has chosen: written even when the mode stays, so that no later insert asks again.
    processor.preferences().writeCaptureMode(mode());
    modeChooserOpen = false;
    modeChooser.setVisible(false);
    relayout();
}

void PluginEditor::toggleAdvanced() {
    advancedOpen = !advancedOpen;
    moreSettingsButton.open = advancedOpen;
    moreSettingsButton.repaint();
    // The null argument is the undo manager, so opening or closing this section is not an undoable
    // step.
    processor.parameters().state.setProperty("advancedOpen", advancedOpen, nullptr);
    relayout();
}

void PluginEditor::showRoutingHelp() {
    // Other hosts get the web guide; Ableton gets a picture in a call-out, or nothing if the image
    // did not load.
    if (!isAbletonHost(env.host.description)) {
        openAddress(juce::String(guideUrl(env.host, *state)));
        return;
    }
    if (!sendsOnlyImage.isValid()) {
        return;
    }
    // An editor 380 px wide gives a picture of 340, and from 400 on it stays at 360. The height is
    // multiplied before it is divided, since integer division first would lose the aspect ratio.
    const int width = getWidth() < 400 ? getWidth() - 40 : 360;
    const int height = width * sendsOnlyImage.getHeight() / sendsOnlyImage.getWidth();
    auto picture = std::make_unique<juce::ImageComponent>();
    picture->setImage(sendsOnlyImage);
    picture->setSize(width, height);
    juce::CallOutBox::launchAsynchronously(std::move(picture), showMeHowLink.getBounds(), this);
}

void PluginEditor::useCaptureHere() {
    // This just raises a request flag. The notice about the other holder stays until
    // leaseHeldElsewhere is cleared and refreshServiceNotices sees it.
    state->takeOverRequested.store(true, std::memory_order_relaxed);
}

void PluginEditor::startDaemon() {
    QM_LOG_INFO("PluginEditor: user requested daemon start");
    startDaemonButton.setButtonText(juce::String::fromUTF8("Starting\xe2\x80\xa6"));
    startDaemonButton.setEnabled(false);
    daemonStarting = true;
    // The old outcome is cleared before the new request; a failure left from an earlier try would
    // make the next tick end "Starting" at once.
    state->daemonStart.store(DaemonStartOutcome::none, std::memory_order_relaxed);
    processor.ensureIpcThread();
    if (IServiceLink* link = processor.serviceLink()) {
        link->requestStartDaemon();
    }
}

std::filesystem::path PluginEditor::availableUpdatePath() const {
    return processor.preferences().folder() / "available-update";
}

juce::String PluginEditor::readAvailableUpdate() const {
    std::ifstream in(availableUpdatePath(), std::ios::binary);
    // A file that cannot be opened gives an empty text, which refreshUpdateNotice treats like any
    // other value. Of an existing file just the first line is used.
    if (!in) {
        return {};
    }
    std::string line;
    std::getline(in, line);
    return availableUpdateFromText(juce::String::fromUTF8(line.c_str()));
}

} // namespace quavermint
