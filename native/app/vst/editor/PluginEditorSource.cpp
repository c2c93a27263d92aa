// The embedded source picker: opening it over the whole editor (which grows for it and gets its
// size back afterwards) and writing each choice to the source selection every instance shares.
#include "app/vst/editor/PluginEditor.h"
#include "app/vst/editor/RecordPanelTexts.h"
#include "core/log/Log.h"

namespace quavermint {

namespace {
std::filesystem::path selectionFile(const QuavermintCapturePlugin& processor) {
    return processor.preferences().folder() / "source-selection";
}
} // namespace

void PluginEditor::bindSourcePicker() {
    sourcePicker.setComponentID("sourcePicker");
    addChildComponent(sourcePicker);
    sourcePicker.onAppsChanged = [this](std::vector<ChosenApp> apps) {
        // Taken before the list is moved: inside the call below, the order in which the arguments
        // are evaluated is unspecified, and the list might already be empty.
        const bool any = !apps.empty();
        persistSourceSelection(any, std::move(apps));
    };
    // Switching the mode keeps the list of apps: it is copied from the state and written back
    // unchanged, so switching back finds the same apps.
    sourcePicker.onChooseModeChanged = [this](bool chooseMode) {
        std::vector<ChosenApp> apps;
        {
            std::lock_guard lock(state->sourceMutex);
            apps = state->chosenApps;
        }
        persistSourceSelection(chooseMode, std::move(apps));
    };
    sourcePicker.onInputChanged = [this](bool on, std::string uid, std::string name) {
        applyInputChoice(on, std::move(uid), std::move(name));
    };
    sourcePicker.onSystemChanged = [this](bool on) { applySystemChoice(on); };
    sourcePicker.onDone = [this] { setPickerOpen(false); };
    if (env.attachInputs) {
        env.attachInputs(sourcePicker);
    }
    sourcePicker.sharedWithLabel = "the Quavermint app";
}

void PluginEditor::setPickerOpen(bool open) {
    // A repeated call must stop here. A second opening would store the grown size as the one to
    // return to.
    if (pickerOpen == open) {
        return;
    }
    pickerOpen = open;
    if (open) {
        // Runs first because it loads the file into the state, from which the choice and the apps
        // are copied just below.
        refreshSourceSummary();
        bool chosen = false;
        std::vector<ChosenApp> apps;
        std::vector<std::uint32_t> blocked;
        {
            std::lock_guard lock(state->sourceMutex);
            chosen = state->chosen;
            apps = state->chosenApps;
            blocked = state->excludedPids;
        }
        // Read again for the input fields, which refreshSourceSummary does not keep in the state.
        const SourceSelection selection = loadSourceSelection(selectionFile(processor));
        sourcePicker.setBlockedPids(std::move(blocked), "can't record your host");
        // The third argument says whether an input is on, the last whether the system sound is.
        // Input alone gives true and false, a mix gives true and true, and neither flag gives
        // false and true.
        sourcePicker.open(chosen, apps, selection.inputOn || selection.mix, selection.inputUid, !selection.inputOn);
        sourcePicker.setVisible(true);
        sourcePicker.toFront(false);
    } else {
        sourcePicker.close();
        // Two zeros mean that no size was saved. They are set again after the restore, so an old
        // size is not applied twice.
        if (sizeBeforePickerW != 0 || sizeBeforePickerH != 0) {
            setSize(sizeBeforePickerW, sizeBeforePickerH);
            sizeBeforePickerW = 0;
            sizeBeforePickerH = 0;
        }
        sourcePicker.setVisible(false);
    }
    viewport.setVisible(!open);
    for (juce::Component* c : std::initializer_list<juce::Component*>{&titleLabel, &statusLabel, &versionLabel,
                                                                     &sourceSection, &recordTab, &liveTab,
                                                                     &whichModeLink, &supportLink}) {
        c->setVisible(!open);
    }
    // The error line and the start button are hidden here but not shown on closing; the next tick
    // decides that from the state of the service.
    if (open) {
        errorLabel.setVisible(false);
        startDaemonButton.setVisible(false);
        sourcePicker.toFront(false);
        // The size must be saved before setSize below, or closing would return to the grown one.
        sizeBeforePickerW = getWidth();
        sizeBeforePickerH = getHeight();
        const auto grown = pickerSizeFor(getWidth(), getHeight());
        if (grown.getWidth() != getWidth() || grown.getHeight() != getHeight()) {
            setSize(grown.getWidth(), grown.getHeight());
        }
        // Called explicitly because setSize is skipped when the editor is already large enough,
        // and the picker still needs its bounds.
        resized();
    } else {
        relayout();
    }
}

// Loads the file, changes two fields and saves the whole, so the input settings stored beside them
// survive. The other two apply functions work the same way.
void PluginEditor::persistSourceSelection(bool chooseMode, std::vector<ChosenApp> apps) {
    SourceSelection selection = loadSourceSelection(selectionFile(processor));
    selection.chosen = chooseMode;
    selection.apps = std::move(apps);
    saveSelectionAndRestart(selection);
}

void PluginEditor::applyInputChoice(bool on, std::string uid, std::string name) {
    SourceSelection selection = loadSourceSelection(selectionFile(processor));
    if (on) {
        // An input that was alone stays alone when another device is picked, since inputOn is true
        // and mix becomes false. In the other cases the input joins the system sound: with both
        // flags off, mix becomes true.
        selection.mix = !selection.inputOn;
        selection.inputUid = std::move(uid);
        selection.inputName = std::move(name);
    } else {
        // Both flags go off but the uid and the name stay in the file, so the picker can still be
        // opened with the last device.
        selection.inputOn = false;
        selection.mix = false;
    }
    saveSelectionAndRestart(selection);
}

void PluginEditor::applySystemChoice(bool on) {
    SourceSelection selection = loadSourceSelection(selectionFile(processor));
    // Worked out before the flags change, because the branches below overwrite them.
    const bool input = selection.mix || selection.inputOn;
    // Turning the system sound on makes an input that was alone a mix; turning it off makes a mix
    // an input alone. Turning it off with no input changes nothing, so the selection keeps at
    // least one source.
    if (on) {
        selection.inputOn = false;
        selection.mix = input;
    } else if (input) {
        selection.inputOn = true;
        selection.mix = false;
    }
    saveSelectionAndRestart(selection);
}

void PluginEditor::saveSelectionAndRestart(const SourceSelection& selection) {
    const auto file = selectionFile(processor);
    // A failed write is logged and the steps go on. The summary is then read back from the file,
    // so it shows what is stored there and not what was asked for.
    if (!saveSourceSelection(selection, file)) {
        QM_LOG_WARN("PluginEditor: could not write the shared source selection to {}", file.string());
    }
    restartCaptureOnNewSource();
    refreshSourceSummary();
}

void PluginEditor::restartCaptureOnNewSource() {
    IServiceLink* link = processor.serviceLink();
    // With no link or no running capture there is nothing to stop, and the saved selection is all
    // that changes.
    if (link == nullptr || !state->capturing.load(std::memory_order_relaxed)) {
        return;
    }
    QM_LOG_INFO("PluginEditor: source changed during a live capture - restarting it to rebuild the tap");
    link->requestStopCapture();
}

} // namespace quavermint
