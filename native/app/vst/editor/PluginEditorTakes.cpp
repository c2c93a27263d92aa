// Record mode's take actions: record, preview, rename, save, drag out, delete with undo, clear the
// list, scroll the waveform and the recordings-folder menu. Every asynchronous answer (menus,
// dialogs, the end of a drag) holds a safe reference and does nothing once the editor is gone.
#include "app/vst/editor/PluginEditor.h"
#include "app/vst/editor/RecordPanelTexts.h"
#include "app/vst/editor/TakeCopy.h"
#include "core/log/Log.h"

#include <algorithm>

namespace quavermint {

namespace {

constexpr int kMarkSaved = 1;
constexpr double kWaveWindowSeconds = 10.0;

// An empty path becomes an empty File, which the callers test for as "no file".
juce::File fileOf(const std::filesystem::path& path) {
    return path.empty() ? juce::File() : juce::File(path.string());
}

} // namespace

// Turns a take number into its present position in the list, or -1 if it is gone. If a number
// occurs more than once, last decides which one counts: for the ids 3, 5, 3 and number 3 the
// result is 2 with last and 0 without.
int PluginEditor::takeIndexOfNumber(int takeNumber, bool last) const {
    const auto& takes = processor.takeRecorder().takes();
    int found = -1;
    for (int i = 0; i < static_cast<int>(takes.size()); ++i) {
        if (takes[static_cast<size_t>(i)].id == takeNumber) {
            found = i;
            if (!last) {
                break;
            }
        }
    }
    return found;
}

void PluginEditor::recordClicked() {
    auto& recorder = processor.takeRecorder();
    if (recorder.isRecording()) {
        recorder.stopRecording();
    } else {
        // The preview stops before the recording starts, and togglePreview starts none while it
        // runs, so the two do not overlap. The peaks are reset so that the meters begin anew with
        // the take.
        processor.takePreview().stop();
        meters.resetPeaks();
        startNewTake();
    }
    refreshTakeList();
    relayout();
}

void PluginEditor::startNewTake() {
    waveScrollSeconds = 0.0;
    // A take has one or two channels: a six-channel output still gives 2, and one or no output
    // channel gives 1.
    const int channels = processor.getTotalNumOutputChannels() >= 2 ? 2 : 1;
    const double rate = newTakeSampleRate(state->nativeRate.load(std::memory_order_relaxed),
                                          state->captureRate.load(std::memory_order_relaxed),
                                          processor.getSampleRate());
    // A failed start is just logged; recordClicked refreshes the list and the layout either way.
    if (!processor.takeRecorder().startRecording(channels, rate)) {
        QM_LOG_WARN("PluginEditor: startRecording failed");
    }
}

void PluginEditor::saveTakeAs(int index) {
    // The take is marked as used before the dialog opens, so the mark does not depend on the
    // answer. The returned path is the file to copy, and without an existing file no dialog
    // appears.
    const juce::File take = fileOf(processor.takeRecorder().markTakeUsed(index, kMarkSaved));
    refreshTakeList();
    if (take == juce::File() || !take.existsAsFile()) {
        return;
    }
    const juce::File start =
        juce::File::getSpecialLocation(juce::File::userMusicDirectory).getChildFile(take.getFileName());
    juce::Component::SafePointer<PluginEditor> safe(this);
    // The file is captured by value, not by index, because the list can change while the dialog is
    // open.
    env.chooseFile("Save recording as...", start, "*.wav", false, [safe, take](const juce::File& chosen) {
        if (safe == nullptr || chosen == juce::File()) {
            return;
        }
        // The destination is compared by its real path, so picking the take itself never deletes it.
        if (copyTakeTo(take.getFullPathName().toStdString(), chosen.getFullPathName().toStdString()) ==
            TakeCopyResult::failed) {
            QM_LOG_WARN("PluginEditor: could not copy take to {}", chosen.getFullPathName().toStdString());
        }
    });
}

void PluginEditor::dragTakeOut(juce::Component& source, int index) {
    auto& recorder = processor.takeRecorder();
    // One drag at a time: dragInProgress stays set until the end of the drag is reported, and a
    // further attempt returns here.
    if (index < 0 || dragInProgress || index >= static_cast<int>(recorder.takes().size())) {
        return;
    }
    const juce::File file = fileOf(recorder.takeFile(index));
    if (file == juce::File()) {
        return;
    }
    // The number identifies the take during the drag, since its index can shift when other takes
    // come or go.
    const int takeNumber = recorder.takes()[static_cast<size_t>(index)].id;
    // Set before startFileDrag, because the callback may run inside that call. Setting it
    // afterwards would overwrite the callback's false and block later drags.
    dragInProgress = true;
    // The recorder marks the take: it outlives this editor, so a drop that ends after the editor
    // closed is still recorded and the take is never deleted as unused.
    auto markDrop = recorder.beginTakeDrag(takeNumber);
    juce::Component::SafePointer<PluginEditor> safe(this);
    const bool started = env.startFileDrag(source, file, [safe, markDrop](bool dropped) {
        // Runs before the check of the editor, since the mark has to be made even when the editor
        // is gone.
        markDrop(dropped);
        if (safe == nullptr) {
            return;
        }
        safe->dragInProgress = false;
        if (dropped) {
            safe->refreshTakeList();
        }
    });
    // A drag that did not start is closed here with false, and the flag is released so the next
    // attempt gets through.
    if (!started) {
        markDrop(false);
        dragInProgress = false;
    }
}

void PluginEditor::togglePreview(int index) {
    auto& recorder = processor.takeRecorder();
    if (index < 0 || index >= static_cast<int>(recorder.takes().size())) {
        return;
    }
    TakePlayer& player = processor.takePreview();
    const juce::File file = fileOf(recorder.takeFile(index));
    // Pressing the take that is already playing stops it. Any other take is played from here
    // unless a recording is running or it has no file.
    if (player.mode() != TakePlayer::Mode::idle && player.currentFile() == file) {
        player.stop();
    } else if (!recorder.isRecording() && file != juce::File()) {
        // Playing a take also selects it, and the scroll offset returns to 0 because it belonged
        // to the take shown before.
        if (index != recorder.selectedIndex()) {
            recorder.selectTake(index);
            waveScrollSeconds = 0.0;
            refreshRecordPanel();
        }
        player.play(file);
    }
    refreshTakeList();
    repaint();
}

void PluginEditor::renameTake(int index, juce::String name) {
    auto& recorder = processor.takeRecorder();
    if (index < 0 || index >= static_cast<int>(recorder.takes().size())) {
        return;
    }
    TakePlayer& player = processor.takePreview();
    // The preview is stopped before the rename, so the player is not left with a file whose name
    // changes under it.
    if (player.currentFile() == fileOf(recorder.takeFile(index))) {
        player.stop();
    }
    const bool renamedFile = recorder.renameTake(index, name);
    const bool draggedOut = recorder.takes()[static_cast<size_t>(index)].draggedOut;
    // The notice needs all three conditions: a name that is not blank, a file that was not
    // renamed, and a take that was dragged out. refreshTakes removes it again after kOfferMs.
    if (name.trim().isNotEmpty() && !renamedFile && draggedOut) {
        noticeText = "Renamed in the list. The file keeps its name, your DAW uses it.";
        noticeDeadlineMs = env.milliseconds() + kOfferMs;
    }
    refreshTakeList();
    refreshRecordPanel();
}

void PluginEditor::showTakeMenu(int index, juce::Rectangle<int> area) {
    const auto& takes = processor.takeRecorder().takes();
    if (index < 0 || index >= static_cast<int>(takes.size())) {
        return;
    }
    // The menu answers later, when the index may belong to another take, so the callback keeps the
    // number and looks the position up again.
    const int takeNumber = takes[static_cast<size_t>(index)].id;
    // The menu refers to this object without owning it and is still open after this function
    // returns, so it lives in a member. It is created on first use and then reused.
    if (!takeMenuLnf) {
        takeMenuLnf = std::make_unique<MenuLnf>();
    }
    juce::PopupMenu menu;
    menu.setLookAndFeel(takeMenuLnf.get());
    menu.addItem(static_cast<int>(TakeMenuItem::rename), juce::String::fromUTF8("Rename\xe2\x80\xa6"));
    menu.addItem(static_cast<int>(TakeMenuItem::saveAs), juce::String::fromUTF8("Save as\xe2\x80\xa6"));
    menu.addItem(static_cast<int>(TakeMenuItem::reveal), "Show in Folder");
    menu.addSeparator();
    menu.addColouredItem(static_cast<int>(TakeMenuItem::deleteTake), juce::String::fromUTF8("Delete take\xe2\x80\xa6"),
                         juce::Colour(0xffff7a70));
    juce::Component::SafePointer<PluginEditor> safe(this);
    env.showMenu(std::move(menu),
                 juce::PopupMenu::Options()
                     .withTargetComponent(&takeList)
                     .withTargetScreenArea(takeList.localAreaToGlobal(area)),
                 [safe, takeNumber](int result) {
                     // A result of 0 means the menu was closed without a choice.
                     if (safe == nullptr || result == 0) {
                         return;
                     }
                     const int found = safe->takeIndexOfNumber(takeNumber, true);
                     if (found < 0) {
                         return;
                     }
                     switch (static_cast<TakeMenuItem>(result)) {
                         case TakeMenuItem::saveAs: safe->saveTakeAs(found); break;
                         case TakeMenuItem::reveal:
                             safe->revealInFileManager(fileOf(safe->processor.takeRecorder().takeFile(found)));
                             break;
                         // This gets the number and not the index, because askDeleteTake may wait
                         // for a confirmation, during which positions can change again.
                         case TakeMenuItem::deleteTake: safe->askDeleteTake(takeNumber); break;
                         case TakeMenuItem::rename: safe->takeList.beginRename(found); break;
                     }
                 });
}

// Just a take that was dragged out needs a confirmation, as a DAW may be playing its file. Others
// are deleted at once and rely on the undo offer.
void PluginEditor::askDeleteTake(int takeNumber) {
    const int index = takeIndexOfNumber(takeNumber, false);
    if (index < 0) {
        return;
    }
    if (!processor.takeRecorder().takes()[static_cast<size_t>(index)].draggedOut) {
        deleteTake(takeNumber);
        return;
    }
    juce::Component::SafePointer<PluginEditor> safe(this);
    env.confirm(*this, "Delete Take " + juce::String(takeNumber) + "?",
                "You dragged this take out. If your DAW plays it from the Recordings folder, that clip goes silent "
                "once the take is deleted.",
                "Delete", [safe, takeNumber](bool confirmed) {
                    if (confirmed && safe != nullptr) {
                        // deleteTake looks the number up again and does nothing if the take
                        // disappeared while the dialog was open.
                        safe->deleteTake(takeNumber);
                    }
                });
}

void PluginEditor::deleteTake(int takeNumber) {
    const int index = takeIndexOfNumber(takeNumber, false);
    if (index < 0) {
        return;
    }
    auto& recorder = processor.takeRecorder();
    TakePlayer& player = processor.takePreview();
    // The preview is stopped before its take is deleted, so the player does not keep playing a
    // file that is about to go.
    if (player.currentFile() == fileOf(recorder.takeFile(index))) {
        player.stop();
    }
    // The deletion stays pending in the recorder. It becomes final when refreshTakes finds the
    // deadline passed or when clearList commits it, and undoDelete can reverse it before that.
    recorder.deleteTake(index);
    waveScrollSeconds = 0.0;
    undoNoteLabel.setText("Take " + juce::String(takeNumber) + " deleted.", juce::dontSendNotification);
    undoDeadlineMs = env.milliseconds() + kOfferMs;
    // Near the end of the 32-bit counter the sum can wrap to exactly 0. Left like that, the offer
    // would count as absent and refreshTakes would not commit the deletion; moving it to 1 costs a
    // single millisecond.
    if (undoDeadlineMs == 0) {
        undoDeadlineMs = 1; // 0 means no offer
    }
    refreshTakeList();
    refreshRecordPanel();
    relayout();
}

void PluginEditor::undoDelete() {
    // The offer ends whether or not the recorder can restore the take; the scroll offset is reset
    // just when one came back.
    undoDeadlineMs = 0;
    if (processor.takeRecorder().undoDelete()) {
        waveScrollSeconds = 0.0;
    }
    refreshTakeList();
    refreshRecordPanel();
    relayout();
}

void PluginEditor::clearList() {
    // An open undo offer is settled before the list is emptied, so it does not linger beside a
    // cleared list.
    if (undoDeadlineMs != 0) {
        commitUndoOffer();
    }
    processor.takeRecorder().clearList();
    refreshTakeList();
    relayout();
}

void PluginEditor::scrollWaveform(float deltaPixels) {
    // The view cannot be scrolled during a recording, nor before the panel has a width.
    if (recording() || wavePanelArea.getWidth() <= 0) {
        return;
    }
    const int width = wavePanelArea.getWidth();
    // The panel spans ten seconds after 20 px are taken off its width. At 520 px that is 50 px a
    // second, so a delta of 100 moves the view by 2 seconds. The floor of 1 px a second below
    // prevents a division by zero or a huge jump on a very narrow panel.
    const double pixelsPerSecond = width >= 21 ? (width - 20) / kWaveWindowSeconds : 0.0;
    waveScrollSeconds -= deltaPixels / std::max(pixelsPerSecond, 1.0);
    repaint();
}

void PluginEditor::revealInFileManager(const juce::File& fileOrFolder) {
    // A file is shown through the folder that holds it, so a take and the recordings folder can
    // both be passed in.
    const juce::File folder = fileOrFolder.isDirectory() ? fileOrFolder : fileOrFolder.getParentDirectory();
    if (folder == juce::File()) {
        return;
    }
    // xdg-open hands the folder to the desktop's own file manager; a failed start is logged and
    // has no other effect.
    if (!env.spawn({"xdg-open", folder.getFullPathName().toStdString()})) {
        QM_LOG_WARN("PluginEditor: could not open {}", folder.getFullPathName().toStdString());
    }
}

void PluginEditor::showRecordingsFolderMenu() {
    const TakeFolders& folders = processor.takeRecorder().folders();
    const juce::File folder(folders.recordingsFolder().string());
    // Reset is listed in every case but can be chosen just when the folder differs from the
    // default.
    const bool custom = folders.recordingsFolder() != folders.defaultRecordingsFolder();
    if (!folderMenuLnf) {
        folderMenuLnf = std::make_unique<MenuLnf>();
    }
    juce::PopupMenu menu;
    menu.setLookAndFeel(folderMenuLnf.get());
    menu.addSectionHeader(folder.getFileName());
    menu.addItem(static_cast<int>(FolderMenuItem::reveal), "Show in Folder");
    menu.addItem(static_cast<int>(FolderMenuItem::change), juce::String::fromUTF8("Change folder\xe2\x80\xa6"));
    menu.addItem(static_cast<int>(FolderMenuItem::reset), "Reset to default", custom);
    recordingsFolderButton.setTooltip(folder.getFullPathName());
    juce::Component::SafePointer<PluginEditor> safe(this);
    env.showMenu(std::move(menu), juce::PopupMenu::Options().withTargetComponent(&recordingsFolderButton),
                 [safe, folder](int result) {
                     if (safe == nullptr) {
                         return;
                     }
                     if (result == static_cast<int>(FolderMenuItem::reveal)) {
                         // Uses the folder captured when the menu opened. A result of 0, a closed
                         // menu, matches none of these branches.
                         safe->revealInFileManager(folder);
                     } else if (result == static_cast<int>(FolderMenuItem::change)) {
                         safe->env.chooseFile("Choose where to keep recordings", folder, {}, true,
                                              [safe](const juce::File& chosen) {
                                                  // The editor is checked a second time because it can
                                                  // close while the folder dialog is open, after the
                                                  // menu's own check.
                                                  if (safe == nullptr || chosen == juce::File()) {
                                                      return;
                                                  }
                                                  // A folder that does not exist yet is created first.
                                                  // If that fails, the old recordings folder stays in
                                                  // force.
                                                  if (chosen.isDirectory() || chosen.createDirectory()) {
                                                      safe->processor.takeRecorder().folders().setRecordingsFolder(
                                                          chosen.getFullPathName().toStdString());
                                                      // Makes refreshFolderSize ask for a new measurement
                                                      // on the next tick, so the label does not show the
                                                      // old folder's size for up to two more seconds.
                                                      safe->folderSizeDue = true;
                                                  }
                                              });
                     } else if (result == static_cast<int>(FolderMenuItem::reset)) {
                         // An empty path stands for the default folder, and its size is measured
                         // at once as after a change.
                         safe->processor.takeRecorder().folders().setRecordingsFolder({});
                         safe->folderSizeDue = true;
                     }
                 });
}

} // namespace quavermint
