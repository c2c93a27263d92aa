/*
 * Builds the plug-in's editor, restores and saves its size through the processor's parameter tree,
 * and fits its height to its content. The constructor's work and most of the destructor's run
 * inside guarded, so an exception there is logged and reported instead of reaching the host.
 * Changes to what is shown go through relayout, which settles visibility, then positions, then
 * height. The capture mode and the recording state are read from the processor's side on each
 * call, not cached here.
 */
#include "app/vst/editor/PluginEditor.h"

#include "app/vst/PluginBuild.h"
#include "app/vst/editor/DawHostHelpers.h"
#include "app/vst/editor/EditorControlStyle.h"
#include "core/log/Log.h"
#include "core/telemetry/Sentry.h"

#include <string>

namespace quavermint {

using namespace editorstyle;

PluginEditor::PluginEditor(QuavermintCapturePlugin& owner, EditorEnvironment environment)
    : juce::AudioProcessorEditor(owner),
      processor(owner),
      state(&owner.captureState()),
      env(std::move(environment)),
      sourcePicker(env.picker) {
    // If build throws, the editor still exists but holds only what was set up before the throw.
    guarded("ctor", [this] { build(); });
}

void PluginEditor::build() {
    processor.ensureIpcThread();

    setResizable(true, true);
    setResizeLimits(kMinWidth, kMinHeight, kMaxWidth, kMaxHeight);

    tooltipLnf.setColour(juce::TooltipWindow::backgroundColourId, juce::Colour(0xfff0f0f0));
    tooltipLnf.setColour(juce::TooltipWindow::textColourId, juce::Colour(0xff1a1a1a));
    tooltipLnf.setColour(juce::TooltipWindow::outlineColourId, juce::Colour(0xff888888));
    tooltipWindow.setLookAndFeel(&tooltipLnf);

    const juce::ValueTree& tree = processor.parameters().state;
    advancedOpen = static_cast<bool>(tree.getProperty("advancedOpen", false));
    // The stored size may lie outside the present limits, so it is clamped before use; a missing
    // property gives the default.
    const int width = juce::jlimit(kMinWidth, kMaxWidth, static_cast<int>(tree.getProperty("editorW", kDefaultWidth)));
    const int height =
        juce::jlimit(kMinHeight, kMaxHeight, static_cast<int>(tree.getProperty("editorH", kDefaultHeight)));
    // setSize calls resized at once when the size changes, here before the viewport and the
    // controls are set up, so resized has to work in that state.
    setSize(width, height);

    content.setComponentID("content");
    viewport.setComponentID("viewport");
    // false keeps ownership with the editor; a viewport that owned its content would delete it.
    viewport.setViewedComponent(&content, false);
    viewport.setScrollBarsShown(true, false);
    viewport.setScrollBarThickness(kScrollBarWidth);
    viewport.setWantsKeyboardFocus(false);
    viewport.getVerticalScrollBar().setColour(juce::ScrollBar::thumbColourId, juce::Colour(0xff6e6e73));
    addAndMakeVisible(viewport);

    buildHeader();
    buildGainControls();
    buildLiveControls();
    buildRecordControls();
    buildNoticeControls();
    readMarkerSwitches();
    bindTakeControls();
    // No button keeps the keyboard focus: Return and Space belong to the rename field, and must not
    // press the button clicked last (Record would start a take).
    for (juce::Component* child : content.getChildren()) {
        // This reaches only direct children that content has by now, so it must follow the build
        // calls, and a button added later needs the same two settings.
        if (auto* button = dynamic_cast<juce::Button*>(child)) {
            button->setWantsKeyboardFocus(false);
            button->setMouseClickGrabsKeyboardFocus(false);
        }
    }

    outputEnabledShown = state->outputEnabled.load(std::memory_order_relaxed);

    bindSourcePicker();

    refreshSourceSummary();
    {
        std::string chainName;
        {
            // The lock covers just the copy of the name, so the text work below does not hold up
            // other users of the mutex.
            std::lock_guard lock(state->hostNameMutex);
            chainName = state->hostName;
        }
        hostTexts = hostTextsFor(env.host, chainName);
        applyHostTexts(hostTexts, HostTextTargets{recordTab, liveTab, mutedTitleLabel, mutedHelpLabel, showMeHowLink,
                                                  alwaysEnableToggle, routingHintLabel, modeChooser});
    }

    // A first run: no mode was ever chosen (another instance may have chosen since this one was
    // made, so the mode file is looked at again) and nothing restored one from a project.
    if (processor.isFirstRun() && !processor.preferences().readCaptureMode() &&
        !processor.takeRecorder().showingTakeWaveform) {
        QM_LOG_INFO("PluginEditor: no capture mode chosen yet, offering the mode chooser");
        modeChooserOpen = true;
        modeChooser.selectedMode = 0;
        modeChooser.repaint();
        modeChooser.setVisible(true);
        // Raises the chooser above its siblings without taking the keyboard focus.
        modeChooser.toFront(false);
    }

    updateVisibility();
    resized();
    fitHeightToContent();

    if (env.runTimer) {
        // Started last, so an exception earlier in build leaves the timer off.
        startTimer(kTimerMs);
    }
    QM_LOG_INFO("PluginEditor: opened (size={}x{}, mode={})", getWidth(), getHeight(),
                mode() == CaptureMode::record ? "record" : "route");
}

PluginEditor::~PluginEditor() {
    // First, so that no tick runs on an editor that is being taken apart.
    stopTimer();
    guarded("dtor", [this] {
        // A non-zero deadline means a deletion is still waiting out its undo time. Closing the
        // editor ends the wait by committing it.
        if (undoDeadlineMs != 0) {
            undoDeadlineMs = 0;
            processor.takeRecorder().commitPendingDelete();
            relayout();
        }
        // JUCE expects no component to refer to a LookAndFeel when that is destroyed, so each one
        // is detached here.
        recordTab.setLookAndFeel(nullptr);
        liveTab.setLookAndFeel(nullptr);
        for (juce::ToggleButton* toggle : {&monoToggle, &dcFilterToggle, &deleteUnusedToggle, &nativeRateToggle,
                                           &showKeyToggle, &startWithOutputOnToggle}) {
            toggle->setLookAndFeel(nullptr);
        }
        tooltipWindow.setLookAndFeel(nullptr);

        // A picker that enlarged the window must not have its size saved: if 600 x 500 was noted
        // before it opened, that is what gets stored.
        const bool pickerEnlarged = sizeBeforePickerW != 0 || sizeBeforePickerH != 0;
        // A ValueTree is a handle to shared data, so writing through this copy changes the
        // processor's own tree.
        juce::ValueTree tree = processor.parameters().state;
        tree.setProperty("editorW", pickerEnlarged ? sizeBeforePickerW : getWidth(), nullptr);
        tree.setProperty("editorH", pickerEnlarged ? sizeBeforePickerH : getHeight(), nullptr);
        QM_LOG_INFO("PluginEditor: closed");
    });
    // Outside the guarded body, so an exception in there cannot skip it.
    if (pickerOpen) {
        sourcePicker.close(); // its scanner thread ends before the members it reports to go
    }
}

// The body is abandoned at the throw, so its later steps do not run. entryPoint becomes the end of
// the event name, as in "plugin.editor.exception.cpp.ctor", while the exception's own text goes to
// the log.
void PluginEditor::guarded(const char* entryPoint, const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& error) {
        QM_LOG_WARN("PluginEditor::{}: C++ exception swallowed: {}", entryPoint, error.what());
        sentry::captureFunnelEvent(std::string("plugin.editor.exception.cpp.") + entryPoint);
    } catch (...) {
        QM_LOG_WARN("PluginEditor::{}: unknown exception (not a std::exception) swallowed", entryPoint);
        sentry::captureFunnelEvent(std::string("plugin.editor.exception.other.") + entryPoint);
    }
}

void PluginEditor::relayout() {
    updateVisibility();
    resized();
    fitHeightToContent();
}

void PluginEditor::fitHeightToContent() {
    // With the picker open the window's height is left alone, so a relayout cannot resize it to
    // the content underneath.
    if (pickerOpen) {
        return;
    }
    const int target = fittedEditorHeight(contentHeight);
    if (target != getHeight()) {
        setSize(getWidth(), target);
    }
}

bool PluginEditor::recording() const {
    return processor.takeRecorder().isRecording();
}

CaptureMode PluginEditor::mode() const {
    return state->captureMode.load(std::memory_order_relaxed);
}

juce::String PluginEditor::hostName() const {
    // Covers calls made before build has set the host texts, as well as a host without a name.
    return hostTexts.name.isEmpty() ? juce::String(kYourDaw) : hostTexts.name;
}

void PluginEditor::openAddress(const juce::String& address) {
    if (address.isNotEmpty()) {
        env.spawn({"xdg-open", address.toStdString()});
    }
}

// Looks at direct children only, those of content before the editor's own; the first match wins,
// and the result is null when no ID fits.
juce::Component* PluginEditor::componentNamed(const juce::String& name) {
    for (juce::Component* parent : {static_cast<juce::Component*>(&content), static_cast<juce::Component*>(this)}) {
        for (juce::Component* child : parent->getChildren()) {
            if (child->getComponentID() == name) {
                return child;
            }
        }
    }
    return nullptr;
}

} // namespace quavermint
