// The two modes: switching, which controls each shows, the mode chooser and the Record panel.
#include "app/vst/editor/PluginEditor.h"
#include "app/vst/editor/RecordPanelTexts.h"
#include "app/vst/editor/TakeListRows.h"
#include "core/log/Log.h"

namespace quavermint {

// Switches between the two modes and copies the recorder's and player's state into the controls.
// Methods that change what takes up space store the new state first and call relayout() last,
// because the layout reads the mode, the chooser flag and the row count back from the members.
// updateVisibility() derives visibility from those flags with the same conditions the layout uses
// to reserve rows, so the two have to change together. The refresh methods compare with what is
// already shown before they repaint the title, reload the chips or lay out again.
void PluginEditor::switchToMode(int requested) {
    // Any number other than 1 means Record mode.
    const auto wanted = requested == 1 ? CaptureMode::liveToTrack : CaptureMode::record;
    // The mode stays fixed during a recording, and choosing the current mode again neither writes
    // the preference nor lays out anew.
    if (wanted == mode() || recording()) {
        return;
    }
    state->captureMode.store(wanted, std::memory_order_relaxed);
    processor.preferences().writeCaptureMode(wanted);
    QM_LOG_INFO("PluginEditor: switched to {} mode", wanted == CaptureMode::liveToTrack ? "route" : "record");
    relayout();
}

void PluginEditor::updateVisibility() {
    const bool r = mode() == CaptureMode::record;
    const bool l = !r;
    const bool adv = advancedOpen;
    const bool out = state->outputEnabled.load(std::memory_order_relaxed);
    const bool shown = processor.takeRecorder().showingTakeWaveform;
    const bool rows = !takeList.getRows().empty();
    const bool undo = undoDeadlineMs != 0;
    const bool other = state->leaseHeldElsewhere.load(std::memory_order_relaxed);

    // dontSendNotification sets the tabs to match the mode without calling their click handlers,
    // so showing a mode does not count as choosing one.
    recordTab.setToggleState(r, juce::dontSendNotification);
    liveTab.setToggleState(l, juce::dontSendNotification);

    // The mode chooser covers everything below the header: nothing under it shows.
    const bool covered = modeChooserOpen;
    // Being covered by the chooser or shut out by the other lease holder overrides whatever the
    // mode asks for. Controls that must stay visible in either case can't go through this helper.
    const auto show = [other, covered](juce::Component& component, bool visible) {
        const bool wanted = visible && !other && !covered;
        if (component.isVisible() != wanted) {
            component.setVisible(wanted);
        }
    };
    for (juce::Component* c : std::initializer_list<juce::Component*>{
             &recordButton, &takeTimeLabel, &recordStatusLabel, &waveArea, &takeChips, &recordingsFolderButton,
             &folderSizeLabel}) {
        show(*c, r);
    }
    show(dragChip, r && shown);
    for (juce::Component* c : {static_cast<juce::Component*>(&sessionHeaderLabel),
                               static_cast<juce::Component*>(&clearListLink), static_cast<juce::Component*>(&takeList)}) {
        show(*c, r && rows);
    }
    show(undoNoteLabel, r && undo);
    show(undoButton, r && undo);
    // A pending undo takes the note's place. layoutRecordPanel() asks this label whether it is
    // visible before giving it a row, so an empty note takes no space.
    show(unusedNoteLabel, r && !undo && unusedNoteLabel.getText().isNotEmpty());
    for (juce::Component* c : std::initializer_list<juce::Component*>{&deleteUnusedToggle, &nativeRateToggle,
                                                                     &showKeyToggle}) {
        show(*c, r && adv);
    }
    for (juce::Component* c : std::initializer_list<juce::Component*>{&mutedTitleLabel, &mutedHelpLabel,
                                                                     &showMeHowLink, &enableOutputButton,
                                                                     &alwaysEnableToggle, &useRecordInsteadLink}) {
        show(*c, l && !out);
    }
    for (juce::Component* c :
         std::initializer_list<juce::Component*>{&outputTitleLabel, &muteOutputButton, &routingHintLabel}) {
        show(*c, l && out);
    }
    show(guideLink, l);
    show(startWithOutputOnToggle, l && adv);
    // Live mode has a gain row of its own; in Record mode gain is one of the settings rows and
    // appears with them.
    show(gainSlider, l || adv);
    show(gainCaptionLabel, l || adv);
    show(dcFilterToggle, adv);
    show(monoToggle, adv);
    show(moreSettingsButton, true);
    // These four appear exactly when show() would hide them, in the case of the lease held
    // elsewhere, so they are set directly.
    for (juce::Component* c :
         std::initializer_list<juce::Component*>{&oneCapturerLabel, &useCaptureHereButton,
                                                 &inputDeviceQuestionLabel, &inputDeviceLink}) {
        if (c->isVisible() != (other && !covered)) {
            c->setVisible(other && !covered);
        }
    }
    // The source section and the tabs don't depend on the lease: they remain usable while the
    // notice replaces the panel.
    const bool chrome = !pickerOpen && !covered;
    for (juce::Component* c : std::initializer_list<juce::Component*>{&sourceSection, &recordTab, &liveTab,
                                                                     &whichModeLink}) {
        if (c->isVisible() != chrome) {
            c->setVisible(chrome);
        }
    }
    const bool support = chrome && supportLink.getButtonText().isNotEmpty();
    if (supportLink.isVisible() != support) {
        supportLink.setVisible(support);
    }
    // These two are only hidden here, not shown again when the chooser closes, because their
    // visibility doesn't follow from the flags read above.
    if (covered) {
        errorLabel.setVisible(false);
        startDaemonButton.setVisible(false);
    }
}

void PluginEditor::setModeChooserVisible(bool showChooser) {
    modeChooserOpen = showChooser;
    if (showChooser) {
        // The same numbering as switchToMode() takes: 1 for Live-to-track, 0 for Record. It is set
        // before the chooser appears, so that it opens with the current mode marked.
        modeChooser.selectedMode = mode() == CaptureMode::liveToTrack ? 1 : 0;
        modeChooser.repaint();
        modeChooser.setVisible(true);
        // Brings the chooser above its siblings without giving it the keyboard focus.
        modeChooser.toFront(false);
    } else {
        modeChooser.setVisible(false);
    }
    relayout();
}

void PluginEditor::refreshRecordPanel() {
    auto& recorder = processor.takeRecorder();
    const bool isRecording = recorder.isRecording();
    const auto& takes = recorder.takes();

    // Outside a recording the clock goes back to zero in grey; it does not show the length of the
    // selected take.
    takeTimeLabel.setText(formatMinutesSeconds(isRecording ? recorder.lengthSeconds() : 0.0),
                          juce::dontSendNotification);
    takeTimeLabel.setColour(juce::Label::textColourId, juce::Colour(isRecording ? 0xffe0e0e0 : 0xff888888));

    RecordStatusInputs inputs;
    inputs.recording = isRecording;
    inputs.suspended = recorder.isSuspended();
    inputs.gapBridgedAtSeconds = recorder.gapBridgedAtSeconds.load();
    inputs.showingTake = recorder.showingTakeWaveform;
    inputs.autoEndedAtSeconds = recorder.autoEndedAtSeconds;
    inputs.nextTakeId = recorder.nextTakeId();
    recordStatusLabel.setText(recordStatusText(inputs), juce::dontSendNotification);
    if (isRecording) {
        recorder.updateLiveWaveform();
    }

    recordButton.setTooltip(recordButtonTooltip(isRecording, !takes.empty(), recorder.nextTakeId()));
    recordButton.repaint();

    juce::String title;
    const int selected = recorder.selectedIndex();
    // A running recording is titled with the id the next take will get. Otherwise the selected
    // take gives its display name, or its id when the name is empty. The index is checked against
    // both ends, so with no valid selection the title is empty.
    if (isRecording) {
        title = "Take " + juce::String(recorder.nextTakeId());
    } else if (selected >= 0 && selected < static_cast<int>(takes.size())) {
        const TakeEntry& take = takes[static_cast<size_t>(selected)];
        title = take.displayName.empty() ? "Take " + juce::String(take.id) : juce::String(take.displayName);
    }
    if (title != takeChips.title) {
        takeChips.title = title;
        takeChips.repaint();
    }
    refreshTakeChips();
}

void PluginEditor::refreshTakeChips() {
    auto& recorder = processor.takeRecorder();
    // The counter is read before the info. If it moves on in between, the stored number is already
    // out of date and the next call loads the info again, so no change is missed. The state of
    // showKeyToggle is passed on only in this branch.
    const int generation = recorder.infoGeneration.load();
    if (generation != chipsGeneration) {
        chipsGeneration = generation;
        takeChips.setInfo(recorder.shownTakeInfo(), showKeyToggle.getToggleState());
    }
}

void PluginEditor::refreshTakeList() {
    auto& recorder = processor.takeRecorder();
    TakePlayer& player = processor.takePreview();
    // An idle player gives an empty path, so a file it played earlier is not reported as being
    // previewed.
    const std::filesystem::path previewing = player.mode() != TakePlayer::Mode::idle
                                                 ? std::filesystem::path(player.currentFile().getFullPathName().toStdString())
                                                 : std::filesystem::path();
    TakeListRows listed = takeListRowsFor(recorder.takes(), recorder.selectedIndex(), previewing);
    auto& rows = listed.rows;
    const int unused = listed.unusedTakes;
    // Counted before the rows are moved into the list, which leaves the vector without dependable
    // contents.
    const int rowCount = static_cast<int>(rows.size());
    sessionHeaderLabel.setText(sessionHeaderText(rowCount), juce::dontSendNotification);
    takeList.setRows(std::move(rows));

    const juce::String note = takeNoteText(noticeText, deleteUnusedToggle.getToggleState(), unused);
    // Compared before the label is overwritten, or the difference would be lost.
    const bool noteChanged = note != unusedNoteLabel.getText();
    unusedNoteLabel.setText(note, juce::dontSendNotification);
    // The number of rows sets the list's height and the note can add or remove a row. Other
    // changes, such as a new selection, keep the geometry and need no new layout.
    if (rowCount != shownRowCount || noteChanged) {
        shownRowCount = rowCount;
        relayout();
    }
}

} // namespace quavermint
