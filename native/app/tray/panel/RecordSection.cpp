/*
 * Switches the record controls between a recording face and an idle face and lays out whichever
 * applies. updateFromState copies what it needs, sets texts and visibility through showRecording
 * or showIdle, then calls resized. When idle it also queues handleAsyncUpdate, which looks at the
 * disk and repeats showIdle and the layout if the answer changed. Widget visibility is shared
 * state: getDesiredHeight and layOutIdle read it to decide which rows exist, so it must be set
 * before either runs. Button clicks only call the callbacks; the face changes with the next
 * updateFromState.
 */
#include "app/tray/panel/RecordSection.h"

#include "app/tray/desktop/HotkeyChord.h"
#include "app/tray/panel/DesktopOpen.h"
#include "app/tray/panel/PanelColours.h"
#include "app/tray/panel/PanelLabels.h"
#include "app/tray/panel/TrayTexts.h"

#include <algorithm>
#include <cmath>

using quavermint::tray::kDim;
using quavermint::tray::kRed;
using quavermint::tray::setVisibleAll;
using quavermint::tray::styleLabel;
using quavermint::tray::utf8;

namespace {

constexpr juce::uint32 kText = 0xffe0e0e0;
constexpr juce::uint32 kIdleFill = 0xff2a2a2a;

// These heights must cover the rows that the layout methods take: recording uses 22 + 4 + 28 = 54
// of 60, plain idle 26 + 2 + 14 = 42 of 44, and idle with a last take 26 + 2 + 20 = 48 of 56.
constexpr int kRecordingHeight = 60;
constexpr int kIdleHeight = 44;
constexpr int kLastTakeHeight = 56;
constexpr int kNoteRowHeight = 14;
constexpr int kSilentWarningHeight = 54;

juce::String savesTo(const juce::File& folder) {
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getFullPathName();
    return utf8(quavermint::tray::savesToText(folder.getFullPathName().toStdString(), home.toStdString()));
}

juce::File defaultFolder() {
    // Names only the folder in the note's first text, shown until a state update brings something
    // better.
    return juce::File::getSpecialLocation(juce::File::userMusicDirectory).getChildFile("Quavermint");
}

// Takes `height` off the top of `area`, never more than is left.
juce::Rectangle<int> takeTop(juce::Rectangle<int>& area, int height) {
    // The clamp lets a section that is too small run out of room gracefully: later pieces get
    // empty rectangles, not negative sizes.
    return area.removeFromTop(std::clamp(height, 0, area.getHeight()));
}

juce::Rectangle<int> takeLeft(juce::Rectangle<int>& area, int width) {
    return area.removeFromLeft(std::clamp(width, 0, area.getWidth()));
}

juce::Rectangle<int> takeRight(juce::Rectangle<int>& area, int width) {
    return area.removeFromRight(std::clamp(width, 0, area.getWidth()));
}

} // namespace

RecordSection::RecordSection(quavermint::AppState& state) : meter(state) {
    // A default that the owner may replace; the reveal button reads it at click time, so replacing
    // it later works too.
    revealTake = [](const juce::File& take) {
        quavermint::tray::openWithDesktop(take.getParentDirectory().getFullPathName().toStdString());
    };

    recordToggle.setColour(juce::TextButton::textColourOnId, juce::Colours::white);
    recordToggle.setColour(juce::TextButton::buttonColourId, juce::Colour(kIdleFill));
    recordToggle.setColour(juce::TextButton::textColourOffId, juce::Colour(kText));
    discardButton.setTooltip("Discard recording (delete file, no undo)");
    for (auto id : {juce::TextButton::textColourOnId, juce::TextButton::textColourOffId}) {
        discardButton.setColour(id, juce::Colours::white);
    }
    discardButton.setColour(juce::TextButton::buttonColourId, juce::Colour(kRed));
    revealButton.setColour(juce::TextButton::buttonColourId, juce::Colour(0x00000000));
    revealButton.setColour(juce::TextButton::textColourOffId, juce::Colour(0xff0a84ff));

    styleLabel(hotkeyHint, {}, juce::Font(11.0f, juce::Font::bold), kDim, juce::Justification::centredRight);
    // The hint lies over the right end of the record button, so clicks on it must fall through to
    // the button.
    hotkeyHint.setInterceptsMouseClicks(false, false);
    styleLabel(badgeLabel, "REC", juce::Font(13.0f), kRed, juce::Justification::centredLeft);
    styleLabel(elapsedLabel, {}, juce::Font(13.0f), kText, juce::Justification::centredLeft);
    styleLabel(sizeLabel, {}, juce::Font(11.0f), kDim, juce::Justification::centredLeft);
    styleLabel(saveLocationNote, savesTo(defaultFolder()), juce::Font(10.0f), kDim, juce::Justification::centred);
    styleLabel(lastTakeLabel, {}, juce::Font(10.0f), kDim, juce::Justification::centredLeft);
    styleLabel(silentHeadlineLabel, {}, juce::Font(13.0f, juce::Font::bold), 0xffff9800, juce::Justification::topLeft);
    styleLabel(silentDetailLabel, {}, juce::Font(11.0f), kDim, juce::Justification::topLeft);

    recordToggle.onClick = [this] {
        // One button serves both actions, chosen by the state at the moment of the click.
        // `recording` isn't flipped here; it follows the next updateFromState.
        const auto& callback = recording ? onStopRecording : onStartRecording;
        if (callback) {
            callback();
        }
    };
    discardButton.onClick = [this] {
        if (recording && onDiscardRecording) {
            onDiscardRecording();
        }
    };
    revealButton.onClick = [this] {
        // Checked again at the click, since the file may have gone after the last disk check.
        if (lastFile.existsAsFile() && revealTake) {
            revealTake(lastFile);
        }
    };

    addAndMakeVisible(recordToggle);
    addChildComponent(discardButton);
    // Added after the button, so that it's drawn on top of it.
    addAndMakeVisible(hotkeyHint);
    addAndMakeVisible(saveLocationNote);
    addChildComponent(elapsedLabel);
    addChildComponent(sizeLabel);
    addChildComponent(badgeLabel);
    addChildComponent(lastTakeLabel);
    addChildComponent(revealButton);
    addChildComponent(silentHeadlineLabel);
    addChildComponent(silentDetailLabel);
    addAndMakeVisible(meter);
    meter.setVisible(false);
}

RecordSection::~RecordSection() {
    // A check may still be queued; without this it could be delivered to a section that is being
    // destroyed.
    cancelPendingUpdate();
}

juce::String RecordSection::formatDuration(double seconds) {
    return utf8(quavermint::tray::formatDuration(seconds));
}

juce::String RecordSection::formatFileSize(juce::uint64 bytes) {
    return utf8(quavermint::tray::formatFileSize(bytes));
}

void RecordSection::updateFromState(const quavermint::AppState& state) {
    // Set first, because the visibility, the choice of face and the final layout all depend on it.
    recording = state.recording;
    hotkeyHint.setText(utf8(quavermint::hotkey::describeChord(state.hotkeyModifiers, state.hotkeyKey)),
                       juce::dontSendNotification);
    hotkeyHint.setVisible(!recording && hotkeyHint.getText().isNotEmpty());
    meter.setVisible(recording);
    meter.setActive(recording);

    if (recording) {
        showRecording(state);
    } else {
        // Left alone while recording, when getDesiredHeight returns before reading it.
        silentShown = state.lastTakeSilent;
        if (silentShown) {
            silentHeadlineLabel.setText(utf8(quavermint::tray::silentTakeHeadline(state.lastTakePeakDb)),
                                        juce::dontSendNotification);
            silentDetailLabel.setText("Check that something was playing, and that Quavermint is capturing your "
                                      "current output device.",
                                      juce::dontSendNotification);
        }
        // Copies, so that the later disk check needs neither the state nor its lock. Each idle
        // update queues a check even for unchanged paths, which is how a deleted take gets
        // noticed; triggers that pile up before delivery are merged into one.
        idleFacts = {state.lastRecordingFile, state.saveLocationNote, state.recordingFolder};
        showIdle();
        triggerAsyncUpdate(); // the disk is asked once the caller's lock is gone
    }
    // Called directly because showing or hiding children doesn't change this component's size, so
    // JUCE wouldn't lay it out by itself.
    resized();
}

void RecordSection::showRecording(const quavermint::AppState& state) {
    recordToggle.setButtonText("Stop");
    recordToggle.setColour(juce::TextButton::buttonColourId, juce::Colour(kRed));
    recordToggle.setColour(juce::TextButton::textColourOffId, juce::Colours::white);
    elapsedLabel.setText(formatDuration(state.elapsedSeconds), juce::dontSendNotification);
    sizeLabel.setText(formatFileSize(state.fileSizeBytes), juce::dontSendNotification);
    setVisibleAll({&badgeLabel, &elapsedLabel, &sizeLabel, &discardButton}, true);
    setVisibleAll({&saveLocationNote, &lastTakeLabel, &revealButton, &silentHeadlineLabel, &silentDetailLabel}, false);
}

// The idle face from the copied state and what the disk said last for those paths; a path not
// checked yet counts as absent until the check comes back.
void RecordSection::showIdle() {
    recordToggle.setButtonText("Record to File");
    recordToggle.setColour(juce::TextButton::buttonColourId, juce::Colour(kIdleFill));
    recordToggle.setColour(juce::TextButton::textColourOffId, juce::Colour(kText));
    setVisibleAll({&badgeLabel, &elapsedLabel, &sizeLabel, &discardButton}, false);
    silentHeadlineLabel.setVisible(silentShown);
    silentDetailLabel.setVisible(silentShown);

    // The path must match as well as the answer: when the state moves from take A to take B, a
    // "found" recorded for A says nothing about B.
    const bool takeExists = diskFacts.lastTake == idleFacts.lastTake && diskFacts.lastTakeExists;
    const auto& note = idleFacts.saveLocationNote;
    if (takeExists) {
        // Changed only for a take that was found, so the reveal button opens the file whose name
        // is on show.
        lastFile = idleFacts.lastTake;
        lastTakeLabel.setText(lastFile.getFileName(), juce::dontSendNotification);
        lastTakeLabel.setVisible(true);
        revealButton.setVisible(true);
        saveLocationNote.setText(note, juce::dontSendNotification);
        saveLocationNote.setVisible(note.isNotEmpty());
        return;
    }
    lastTakeLabel.setVisible(false);
    revealButton.setVisible(false);
    saveLocationNote.setVisible(true);
    // The state's note wins over the folder. With no note and a folder not confirmed on disk, the
    // label keeps the text it had.
    if (note.isNotEmpty()) {
        saveLocationNote.setText(note, juce::dontSendNotification);
    } else if (diskFacts.folder == idleFacts.folder && diskFacts.folderExists) {
        saveLocationNote.setText(savesTo(idleFacts.folder), juce::dontSendNotification);
    }
}

// Runs from the message queue, after updateFromState has returned. The facts are stored even if a
// recording has begun meanwhile, so they are ready for the next idle face, but the recording face
// isn't disturbed.
void RecordSection::handleAsyncUpdate() {
    const DiskFacts fresh{idleFacts.lastTake, idleFacts.lastTake.existsAsFile(), idleFacts.folder,
                          idleFacts.folder.isDirectory()};
    const bool changed = fresh.lastTake != diskFacts.lastTake || fresh.lastTakeExists != diskFacts.lastTakeExists ||
                         fresh.folder != diskFacts.folder || fresh.folderExists != diskFacts.folderExists;
    diskFacts = fresh;
    // An unchanged answer stops here, so the regular re-checks don't make the owner lay itself out
    // each time.
    if (!changed || recording) {
        return;
    }
    // The order matters: showIdle sets the visibility that resized reads, and the owner is told
    // last, when getDesiredHeight already gives the new value.
    showIdle();
    resized();
    if (onLayoutChanged) {
        onLayoutChanged();
    }
}

bool RecordSection::lastTakeShown() const {
    return lastTakeLabel.isVisible();
}

bool RecordSection::noteBesideLastTake() const {
    return lastTakeShown() && saveLocationNote.isVisible();
}

int RecordSection::getDesiredHeight() const {
    if (recording) {
        return kRecordingHeight;
    }
    // A last take with a note beside it and the silent warning comes to 56 + 14 + 54 = 124.
    int height = lastTakeShown() ? kLastTakeHeight : kIdleHeight;
    if (noteBesideLastTake()) {
        height += kNoteRowHeight;
    }
    return silentShown ? height + kSilentWarningHeight : height;
}

void RecordSection::resized() {
    if (recording) {
        layOutRecording(getLocalBounds());
    } else {
        layOutIdle(getLocalBounds());
    }
}

void RecordSection::layOutRecording(juce::Rectangle<int> area) {
    auto top = takeTop(area, 22);
    // The fixed pieces take 32 + 44 + 60 + 6 = 142 pixels and the meter gets the rest: 158 in a
    // section 300 wide, as a strip 6 high in the middle of the 22-pixel row.
    badgeLabel.setBounds(takeLeft(top, 32));
    elapsedLabel.setBounds(takeLeft(top, 44));
    sizeLabel.setBounds(takeLeft(top, 60));
    takeLeft(top, 6);
    meter.setBounds(top.getX(), top.getY() + 8, top.getWidth(), std::max(top.getHeight() - 16, 0));

    takeTop(area, 4);
    auto buttons = takeTop(area, 28);
    // Placed from the right edge inwards: at 300 wide, "Stop" starts at 216 and "Discard" at 126,
    // with 6 between them.
    recordToggle.setBounds(takeRight(buttons, 84));
    takeRight(buttons, 6);
    discardButton.setBounds(takeRight(buttons, 84));
}

void RecordSection::layOutIdle(juce::Rectangle<int> area) {
    const auto row = takeTop(area, 26);
    recordToggle.setBounds(row.getX(), row.getY() + 2, row.getWidth(), std::max(row.getHeight() - 4, 0));
    if (hotkeyHint.isVisible()) {
        // As wide as the chord's name needs (its label's borders and 6 on each side included), but
        // clear of the button's centred caption.
        const auto border = hotkeyHint.getBorderSize();
        const int needed = static_cast<int>(std::ceil(hotkeyHint.getFont().getStringWidthFloat(hotkeyHint.getText()))) +
                           border.getLeftAndRight() + 12;
        const auto captionFont = getLookAndFeel().getTextButtonFont(recordToggle, recordToggle.getHeight());
        const int caption = static_cast<int>(std::ceil(captionFont.getStringWidthFloat(recordToggle.getButtonText())));
        // With a row of 300 and a caption of 90, up to 105 is free beside the caption, so a hint
        // needing 80 gets 80 and its label 68 after the side gaps. The 66 is a floor for narrow
        // rows: at 180 the free part is only 45, and the hint may still take 66.
        const int besideCaption = std::max((row.getWidth() - caption) / 2, 66);
        const int hintWidth = std::min({row.getWidth(), needed, besideCaption});
        hotkeyHint.setBounds(row.getRight() - hintWidth + 6, row.getY() + 4, std::max(hintWidth - 12, 0),
                             std::max(row.getHeight() - 4 - 4, 0));
    }
    takeTop(area, 2);
    if (lastTakeShown()) {
        auto nameRow = takeTop(area, 20);
        // Leaves 100 pixels for the reveal button. In a section narrower than that the name gets
        // no width and the button takes the whole row.
        lastTakeLabel.setBounds(takeLeft(nameRow, std::min(nameRow.getWidth(), getWidth() - 100)));
        revealButton.setBounds(nameRow);
        if (saveLocationNote.isVisible()) {
            saveLocationNote.setBounds(takeTop(area, kNoteRowHeight));
        }
    } else {
        saveLocationNote.setBounds(takeTop(area, kNoteRowHeight));
    }
    if (silentHeadlineLabel.isVisible()) {
        // Gap, headline and detail use 52 of the 54 pixels that getDesiredHeight adds for the
        // warning.
        takeTop(area, 5);
        silentHeadlineLabel.setBounds(takeTop(area, 17));
        silentDetailLabel.setBounds(takeTop(area, 30));
    }
}
