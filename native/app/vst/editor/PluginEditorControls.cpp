// The editor's controls: texts, looks, initial visibility and what each is bound to.
#include "app/vst/PluginBuild.h"
#include "app/vst/editor/EditorControlStyle.h"
#include "app/vst/editor/PluginEditor.h"
#include "app/vst/editor/RecordPanelTexts.h"
#include "core/telemetry/Sentry.h"

#include <string>

namespace quavermint {

using namespace editorstyle;

namespace {

// Gives the controls their text, colours and callbacks, then hangs them on the scrolling content
// component under an ID equal to the member name. Clicks go back to the editor's own methods,
// while settings take one of two routes: gain, mono and the DC filter follow the processor's
// parameters through attachments, and the remaining switches are stored through setMarker and
// loaded again by readMarkerSwitches. The take controls hold no take data; they ask the recorder
// at the moment they need it. The capture state pointer must be set before readMarkerSwitches runs
// or a switch is clicked.
constexpr juce::uint32 kText = 0xffe0e0e0;
constexpr juce::uint32 kGrey = 0xff888888;
constexpr juce::uint32 kBlue = 0xff0a84ff;

} // namespace

void PluginEditor::buildHeader() {
    // The ID repeats the member name, so a renamed member needs its string changed too.
    // addChildComponent, unlike addAndMakeVisible, leaves visibility alone, which is why the
    // wanted start state is set separately.
    const auto add = [this](juce::Component& component, const char* id, bool visible) {
        component.setComponentID(id);
        content.addChildComponent(component);
        component.setVisible(visible);
    };
    styleLabel(titleLabel, "Quavermint Capture", 16.5f, true, kText);
    styleLabel(versionLabel, "v" + juce::String(std::string(kPluginVersion)), 13.5f, false, kGrey,
               juce::Justification::centredRight);
    styleLabel(statusLabel, {}, 13.5f, false, kGrey, juce::Justification::topLeft);
    statusLabel.setMinimumHorizontalScale(1.0f); // a long line wraps under itself, never squeezed
    add(titleLabel, "titleLabel", true);
    add(versionLabel, "versionLabel", true);
    add(statusLabel, "statusLabel", true);

    // A click asks for a mode but does not flip the tab's own toggle state, so clicking cannot
    // leave both tabs lit or both dark. The tabs borrow segmentLnf without owning it. It is
    // declared after them and therefore destroyed first, so they must let go of it before the
    // members are torn down.
    for (auto* tab : {&recordTab, &liveTab}) {
        tab->setClickingTogglesState(false);
        tab->setLookAndFeel(&segmentLnf);
    }
    // Mode numbers as switchToMode takes them: 0 is Record, 1 is Live to track.
    recordTab.onClick = [this] { switchToMode(0); };
    liveTab.onClick = [this] { switchToMode(1); };
    add(recordTab, "recordTab", true);
    add(liveTab, "liveTab", true);

    sourceSection.setStyle(SourceSection::Style::standard);
    sourceSection.onClick = [this] { setPickerOpen(true); };
    add(sourceSection, "sourceSection", true);

    styleLink(whichModeLink, "Which mode do I need?", 13.5f, kBlue, juce::Justification::centredRight);
    whichModeLink.onClick = [this] { setModeChooserVisible(true); };
    add(whichModeLink, "whichModeLink", true);

    // The click handler keeps its own copy of the address, so it does not depend on this local.
    // With no address configured the link is still built but stays hidden.
    const juce::String email(env.supportEmail);
    styleLink(supportLink, email, 13.5f, kBlue, juce::Justification::centredRight);
    supportLink.setTooltip("Email support - opens your mail client");
    // The subject is part of a URL, so its spaces are written as %20; a new subject has to be
    // encoded the same way.
    supportLink.onClick = [this, email] { openAddress("mailto:" + email + "?subject=Quavermint%20Capture%20support"); };
    add(supportLink, "supportLink", email.isNotEmpty());
}

// Sets looks first and binds to the parameters last. No range or start value is given to the
// slider here, because its attachment takes both from the parameter.
void PluginEditor::buildGainControls() {
    const auto add = [this](juce::Component& component, const char* id, bool visible) {
        component.setComponentID(id);
        content.addChildComponent(component);
        component.setVisible(visible);
    };
    gainSlider.setTextBoxStyle(juce::Slider::TextBoxRight, false, 60, 20);
    gainSlider.setColour(juce::Slider::textBoxTextColourId, juce::Colour(kText));
    gainSlider.setColour(juce::Slider::textBoxBackgroundColourId, juce::Colour(0xff2a2a2a));
    gainSlider.setColour(juce::Slider::textBoxOutlineColourId, juce::Colour(0xff3a3a3a));
    gainSlider.setColour(juce::Slider::trackColourId, juce::Colour(kBlue));
    gainSlider.setColour(juce::Slider::backgroundColourId, juce::Colour(0xff3a3a3a));
    gainSlider.setColour(juce::Slider::thumbColourId, juce::Colour(kText));
    add(gainSlider, "gainSlider", true);
    styleLabel(gainCaptionLabel, "Gain", 14.5f, false, kText);
    add(gainCaptionLabel, "gainCaptionLabel", true);

    styleToggle(monoToggle, "Sum left and right into one channel", "Sums left and right channels to mono.");
    styleToggle(dcFilterToggle, "Filters sub-20 Hz rumble",
                "Removes DC offset (sub-20 Hz rumble) from the captured audio.\nRecommended to keep enabled.");
    // Both switches start hidden, unlike the gain slider and its caption, which are visible from
    // the start.
    add(monoToggle, "monoToggle", false);
    add(dcFilterToggle, "dcFilterToggle", false);

    moreSettingsButton.setButtonText("More settings");
    moreSettingsButton.setMouseCursor(juce::MouseCursor::PointingHandCursor);
    // The button draws from its own copy of the flag, so code that changes advancedOpen must
    // update this copy as well or the arrow shows the wrong state.
    moreSettingsButton.open = advancedOpen;
    moreSettingsButton.onClick = [this] { toggleAdvanced(); };
    add(moreSettingsButton, "moreSettingsButton", true);

    styleLabel(errorLabel, {}, 13.5f, false, 0xffff7a70, juce::Justification::topLeft);
    errorLabel.setMinimumHorizontalScale(1.0f);
    add(errorLabel, "errorLabel", false);

    // The IDs must match the processor's parameter layout exactly; an attachment for an unknown ID
    // binds nothing and the control would move without effect. Creating an attachment also sets
    // its control to the parameter's current value. The attachments are declared after their
    // controls, so they are destroyed first and detach while the controls still exist.
    auto& tree = processor.parameters();
    gainAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(tree, "gain", gainSlider);
    monoAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(tree, "mono", monoToggle);
    dcFilterAttachment =
        std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(tree, "dcfilter", dcFilterToggle);
}

void PluginEditor::buildLiveControls() {
    // Takes no visibility argument: a new component is invisible and addChildComponent keeps it
    // so. These controls stay hidden until other code shows the ones that suit the current state.
    const auto add = [this](juce::Component& component, const char* id) {
        component.setComponentID(id);
        content.addChildComponent(component);
    };
    styleLabel(mutedTitleLabel, {}, 16.5f, true, 0xffff9800);
    styleLabel(mutedHelpLabel, {}, 14.5f, false, kText, juce::Justification::topLeft);
    mutedHelpLabel.setMinimumHorizontalScale(1.0f);
    styleLink(showMeHowLink, "Show me how", 14.5f, kBlue);
    showMeHowLink.onClick = [this] { showRoutingHelp(); };
    styleBlueButton(enableOutputButton);
    enableOutputButton.onClick = [this] { setOutputEnabled(true); };
    alwaysEnableToggle.setColour(juce::ToggleButton::textColourId, juce::Colour(kGrey));
    // Two toggles stand for the one autoOutput switch, this one and startWithOutputOnToggle, so
    // each handler stores the new value and copies it to the other. The button has already flipped
    // when onClick runs, so the state read here is the new one. The copy is made without
    // notification; otherwise it would fire the other handler and store the same value twice.
    alwaysEnableToggle.onClick = [this] {
        setMarker(PluginSwitch::autoOutput, alwaysEnableToggle.getToggleState());
        startWithOutputOnToggle.setToggleState(alwaysEnableToggle.getToggleState(), juce::dontSendNotification);
    };
    styleLink(useRecordInsteadLink, "Just want a clip? Use Record instead", 14.5f, kGrey);
    useRecordInsteadLink.onClick = [this] { switchToMode(0); };
    styleLabel(outputTitleLabel, "Output to DAW", 14.5f, true, kText);
    muteOutputButton.onClick = [this] { setOutputEnabled(false); };
    styleLabel(routingHintLabel, {}, 13.5f, false, kGrey);
    // Lets a long hint shrink to 70% of its width before it is cut: text that needs 300 px still
    // fits in 210.
    routingHintLabel.setMinimumHorizontalScale(0.7f);
    styleLink(guideLink, {}, 13.5f, kBlue);
    // Reads the member at the time of the click, so a later change of guideAddress takes effect
    // without binding the link again.
    guideLink.onClick = [this] { openAddress(guideAddress); };
    styleToggle(startWithOutputOnToggle, "New instances, once your routing is set up",
                "When enabled, new plugin instances start with output on.\nOnly use this if your track routing is "
                "already set up (Sends Only in Ableton).");
    // The mirror image of the alwaysEnableToggle handler; a change to one belongs in the other
    // too.
    startWithOutputOnToggle.onClick = [this] {
        setMarker(PluginSwitch::autoOutput, startWithOutputOnToggle.getToggleState());
        alwaysEnableToggle.setToggleState(startWithOutputOnToggle.getToggleState(), juce::dontSendNotification);
    };

    add(mutedTitleLabel, "mutedTitleLabel");
    add(mutedHelpLabel, "mutedHelpLabel");
    add(showMeHowLink, "showMeHowLink");
    add(enableOutputButton, "enableOutputButton");
    add(alwaysEnableToggle, "alwaysEnableToggle");
    add(useRecordInsteadLink, "useRecordInsteadLink");
    add(outputTitleLabel, "outputTitleLabel");
    add(muteOutputButton, "muteOutputButton");
    add(routingHintLabel, "routingHintLabel");
    add(guideLink, "guideLink");
    add(startWithOutputOnToggle, "startWithOutputOnToggle");
}

// Besides the Record mode controls, this gives the row switch look to toggles that other build
// methods set up, and wires the mode chooser.
void PluginEditor::buildRecordControls() {
    const auto add = [this](juce::Component& component, const char* id) {
        component.setComponentID(id);
        content.addChildComponent(component);
    };
    styleLabel(takeTimeLabel, "0:00", 20.0f, true, kText);
    styleLabel(recordStatusLabel, "Ready to record", 13.5f, false, kGrey);
    recordStatusLabel.setBorderSize(juce::BorderSize<int>(0, 1, 0, 1));
    styleLabel(sessionHeaderLabel, "This session", 13.5f, true, kText);
    styleLink(clearListLink, "Clear list", 13.5f, kBlue, juce::Justification::centredRight);
    clearListLink.setTooltip("Clears the list. Your takes stay in the Recordings folder.");
    clearListLink.onClick = [this] { clearList(); };
    styleLabel(unusedNoteLabel, {}, 13.5f, false, kGrey);
    styleLabel(undoNoteLabel, {}, 13.5f, false, kText);
    undoButton.onClick = [this] { undoDelete(); };

    styleToggle(deleteUnusedToggle, "Takes you dragged out or saved are always kept",
                "On: when the DAW closes, takes you never dragged out or saved are deleted.\nOff (default): every take "
                "stays in the Recordings folder.\nTakes you dragged out or saved are never deleted either way.");
    // The choice goes to two places: the recorder's flag makes it count for this instance now, and
    // the marker keeps it for later ones. The list is refreshed last, when both already hold the
    // new value.
    deleteUnusedToggle.onClick = [this] {
        const bool on = deleteUnusedToggle.getToggleState();
        processor.takeRecorder().deleteUnusedTakesAtClose = on;
        setMarker(PluginSwitch::recordingsTransient, on);
        refreshTakeList();
    };
    styleToggle(nativeRateToggle, "Record at the system rate, not the DAW's",
                "Off (default): record at your DAW's sample rate, so the take always drops cleanly into the session "
                "(every DAW, including Pro Tools).\nOn: record at the system capture rate. Bit-perfect if your system "
                "output rate matches the session, but a mismatched session may need conversion on import in some "
                "DAWs.");
    nativeRateToggle.onClick = [this] {
        const bool on = nativeRateToggle.getToggleState();
        // Relaxed order is enough because the flag stands alone: no other data is handed over with
        // it, so a reader on another thread needs just the value itself.
        state->nativeRate.store(on, std::memory_order_relaxed);
        setMarker(PluginSwitch::nativeRate, on);
    };
    styleToggle(showKeyToggle, "After each take, next to the tempo",
                "Shows the take's key next to its tempo, as \"Am / C\" (the key or its relative, which use the same "
                "notes). Shown only when the detection is confident; otherwise the take shows \"Key unclear\".");
    showKeyToggle.onClick = [this] {
        const bool on = showKeyToggle.getToggleState();
        setMarker(PluginSwitch::showKey, on);
        // Sent for a user's click and not when the stored value is loaded, since
        // readMarkerSwitches sets the toggle without notification.
        sentry::captureFunnelEvent(on ? "plugin.key_switch.on" : "plugin.key_switch.off");
        // The take itself has not changed, so its generation number would not reveal that the
        // chips are out of date. Going back to -1, the value the field starts with, marks them as
        // not yet filled before the refresh.
        chipsGeneration = -1;
        refreshTakeChips();
    };
    // alwaysEnableToggle is left out and keeps the default look. As with the tabs, rowSwitchLnf is
    // borrowed and is destroyed before these toggles, so they must be detached from it first.
    for (juce::ToggleButton* toggle : {&monoToggle, &dcFilterToggle, &deleteUnusedToggle, &nativeRateToggle,
                                       &showKeyToggle, &startWithOutputOnToggle}) {
        toggle->setLookAndFeel(&rowSwitchLnf);
    }

    // The label contains a character outside ASCII, which a plain juce::String built from char
    // data does not accept; hence fromUTF8.
    styleLink(recordingsFolderButton, juce::String::fromUTF8("Recordings folder \xe2\x96\xbe"), 13.5f, kBlue);
    recordingsFolderButton.setTooltip("Where your takes are kept.");
    recordingsFolderButton.onClick = [this] { showRecordingsFolderMenu(); };
    styleLabel(folderSizeLabel, {}, 13.5f, false, kGrey, juce::Justification::centredRight);

    add(recordButton, "recordButton");
    add(takeTimeLabel, "takeTimeLabel");
    add(recordStatusLabel, "recordStatusLabel");
    add(waveArea, "waveArea");
    add(dragChip, "dragChip");
    add(takeChips, "takeChips");
    add(sessionHeaderLabel, "sessionHeaderLabel");
    add(clearListLink, "clearListLink");
    add(takeList, "takeList");
    add(unusedNoteLabel, "unusedNoteLabel");
    add(undoNoteLabel, "undoNoteLabel");
    add(undoButton, "undoButton");
    add(deleteUnusedToggle, "deleteUnusedToggle");
    add(nativeRateToggle, "nativeRateToggle");
    add(showKeyToggle, "showKeyToggle");
    add(recordingsFolderButton, "recordingsFolderButton");
    add(folderSizeLabel, "folderSizeLabel");

    modeChooser.hostName = kYourDaw;
    modeChooser.onChoose = [this](unsigned chosen) { chooseMode(chosen); };
    // The guide's address is worked out on each click from the host and the capture state as they
    // are then, not fixed when the control is built.
    modeChooser.onGuide = [this] { openAddress(juce::String(guideUrl(env.host, *state))); };
    add(modeChooser, "modeChooser");
}

void PluginEditor::buildNoticeControls() {
    const auto add = [this](juce::Component& component, const char* id) {
        component.setComponentID(id);
        content.addChildComponent(component);
    };
    styleLabel(oneCapturerLabel, {}, 13.5f, false, kText, juce::Justification::centred);
    oneCapturerLabel.setMinimumHorizontalScale(0.8f);
    styleBlueButton(useCaptureHereButton);
    useCaptureHereButton.onClick = [this] { useCaptureHere(); };
    // The question above the link: together they are wider than the editor.
    styleLabel(inputDeviceQuestionLabel, "Capture on several tracks at once?", 13.5f, false, kGrey,
               juce::Justification::centred);
    styleLink(inputDeviceLink, juce::String::fromUTF8("Use the Quavermint input device \xe2\x86\x92"), 13.5f, kBlue,
              juce::Justification::centred);
    inputDeviceLink.onClick = [this] { openAddress(juce::String(guideUrlFor(""))); };

    styleLabel(versionBanner, {}, 13.5f, true, 0xffffd479, juce::Justification::centred);
    versionBanner.setColour(juce::Label::backgroundColourId, juce::Colour(0xff5a4500));
    versionBanner.setBorderSize(juce::BorderSize<int>(4, 8, 4, 8));
    styleBlueButton(startDaemonButton);
    startDaemonButton.onClick = [this] { startDaemon(); };

    add(oneCapturerLabel, "oneCapturerLabel");
    add(useCaptureHereButton, "useCaptureHereButton");
    add(inputDeviceQuestionLabel, "inputDeviceQuestionLabel");
    add(inputDeviceLink, "inputDeviceLink");
    add(versionBanner, "versionBanner");
    add(startDaemonButton, "startDaemonButton");
}

// Connects the take controls to the recorder. The callbacks may keep a reference to it because it
// is reached through the processor, which outlives the editor. Row numbers passed in by the list
// are positions in the recorder's takes at that moment, not lasting identities.
void PluginEditor::bindTakeControls() {
    auto& recorder = processor.takeRecorder();
    recordButton.isRecording = [&recorder] { return recorder.isRecording(); };
    recordButton.hasTakes = [&recorder] { return !recorder.takes().empty(); };
    recordButton.onClick = [this] { recordClicked(); };

    // Shared by the chip and the waveform. The selected index is looked up when the drag starts,
    // so both drag whichever take is selected by then. The lambda captures just the editor
    // pointer, so each control can hold its own copy.
    auto dragSelected = [this](juce::Component& source) {
        dragTakeOut(source, processor.takeRecorder().selectedIndex());
    };
    dragChip.onDrag = dragSelected;
    dragChip.describeTake = [&recorder] { return takeDescription(recorder.lengthSeconds()); };
    waveArea.onDrag = dragSelected;
    // The waveform can be dragged only while it shows a take, so the same area does not offer a
    // drag when it shows something else.
    waveArea.canDrag = [&recorder] { return recorder.showingTakeWaveform; };
    waveArea.onWheel = [this](float delta) { scrollWaveform(delta); };

    // The selection has to change first, because the refreshes that follow read it. The scroll
    // position goes back to zero since it belonged to the previous take: an offset of 40 s would
    // lie outside a take of 10 s. The repaint is needed because the editor draws the waveform
    // panel itself rather than through a child control.
    takeList.onSelect = [this](int index) {
        processor.takeRecorder().selectTake(index);
        waveScrollSeconds = 0.0;
        refreshTakeList();
        refreshRecordPanel();
        repaint();
    };
    takeList.onDragOut = [this](int index) { dragTakeOut(takeList, index); };
    takeList.onPlay = [this](int index) { togglePreview(index); };
    // Turns the row into the take's id before asking, because rows shift when the list changes
    // while an id still names the same take. A row outside the list is ignored: with three takes,
    // 0 to 2 pass, and -1 or 3 does nothing.
    takeList.onDelete = [this](int index) {
        const auto& takes = processor.takeRecorder().takes();
        if (index >= 0 && index < static_cast<int>(takes.size())) {
            askDeleteTake(takes[static_cast<size_t>(index)].id);
        }
    };
    takeList.onRename = [this](int index, juce::String name) { renameTake(index, std::move(name)); };
    takeList.onMenu = [this](int index, juce::Rectangle<int> area) { showTakeMenu(index, area); };
}

// Loads the stored switches into the toggles without notification, so no click handler runs and
// nothing is written back or reported. What those handlers would have passed on must therefore be
// done here by hand, and a new switch with a side effect needs the same treatment.
void PluginEditor::readMarkerSwitches() {
    const PluginPreferences& prefs = processor.preferences();
    const bool autoOutput = prefs.isOn(PluginSwitch::autoOutput);
    startWithOutputOnToggle.setToggleState(autoOutput, juce::dontSendNotification);
    alwaysEnableToggle.setToggleState(autoOutput, juce::dontSendNotification);
    const bool transient = prefs.isOn(PluginSwitch::recordingsTransient);
    deleteUnusedToggle.setToggleState(transient, juce::dontSendNotification);
    // Without this the toggle would show the stored choice while the recorder went on with its own
    // default.
    processor.takeRecorder().deleteUnusedTakesAtClose = transient;
    const bool nativeRate = prefs.isOn(PluginSwitch::nativeRate);
    nativeRateToggle.setToggleState(nativeRate, juce::dontSendNotification);
    // Same reason: capture reads this flag, not the toggle.
    state->nativeRate.store(nativeRate, std::memory_order_relaxed);
    showKeyToggle.setToggleState(prefs.isOn(PluginSwitch::showKey), juce::dontSendNotification);
}

// A failed write leaves the toggle as the user set it. The delete and native rate switches still
// work for this instance, as their handlers set the recorder or the capture state directly; the
// choice is just not remembered.
void PluginEditor::setMarker(PluginSwitch which, bool on) {
    processor.preferences().set(which, on); // errors are ignored: the next instance reads the disk
}

} // namespace quavermint
