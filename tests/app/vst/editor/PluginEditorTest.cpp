// The assembled editor in-process on a real processor (its service link counts requests): sizes,
// which controls each mode and state shows, the status line, the embedded picker, the settings
// switches, the update notice and the take actions on real takes. The test drives the timer and
// the clocks; choosers, boxes, drags and the desktop's opener are the test's own.
#include "app/vst/editor/EditorGuiHarness.h"
#include "app/vst/editor/PluginEditor.h"
#include "support/Eventually.h"
#include "support/TempDir.h"
#include "support/layout/FaceLayoutCheck.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using quavermint::EditorEnvironment;
using quavermint::PluginEditor;
using quavermint::test::ScopedHome;

// Replaces the link to the capture service. It logs stop and daemon requests and ignores the
// others, and it answers nothing, so a test that needs a reply sets the capture state itself.
class CountingLink final : public IServiceLink {
public:
    explicit CountingLink(std::vector<std::string>& log) : log(log) {}
    void start() override {}
    void requestStartCapture(std::uint32_t, std::uint32_t, std::uint32_t) override {}
    void requestStopCapture() override { log.push_back("stop"); }
    void requestStartDaemon() override { log.push_back("daemon"); }
    void requestChainRefresh() override {}
    void stop(int) override {}

private:
    // Refers to the fixture's log, which is declared before the processor and so outlives the link
    // the processor owns.
    std::vector<std::string>& log;
};

// Holds one processor on a temporary home folder and at most one editor on it. A test sets the
// capture state or files first, calls open(), and then moves time with tick(). Whatever would
// leave the process is caught in the environment: it is either logged or kept as a pending
// callback that the test calls to play the user's or the desktop's answer.
class Editor : public testing::Test {
protected:
    Editor() {
        // Taken out of the environment before the processor and the editor are built, so neither
        // finds the name of an X display there.
        unsetenv("DISPLAY");
        QuavermintCapturePlugin::Environment env;
        env.appSupportFolder = support();
        env.setUpProcess = false;
        env.makeLink = [this](PluginCaptureState&) { return std::make_unique<CountingLink>(linkLog); };
        // Waits inside the processor return at once.
        env.pause = [](std::chrono::milliseconds) {};
        plugin = std::make_unique<QuavermintCapturePlugin>(PluginBuild::instrument, std::move(env));
        // Ends the first run, so open() shows the ordinary face rather than the mode chooser.
        // Tests about the chooser build a processor of their own without this call.
        plugin->clearFirstRun();
    }

    ~Editor() override {
        // The editor was built on *plugin, so it has to go first.
        editor.reset();
        plugin.reset();
    }

    fs::path support() const { return home.path() / "support"; }

    // Builds the environment for one editor. Its lambdas refer to the fixture, which outlives the
    // editor and also any callback a test calls after closing it.
    EditorEnvironment environment() {
        EditorEnvironment env;
        // Two clocks, both moved only by tick(), so times such as the six seconds of an undo offer
        // pass without waiting.
        env.milliseconds = [this] { return nowMs; };
        env.wallMilliseconds = [this] { return static_cast<std::int64_t>(wallMs); };
        // Reports success without starting a process; the arguments are kept one by one, as a
        // program would get them.
        env.spawn = [this](const std::vector<std::string>& argv) {
            spawned.push_back(argv);
            return true;
        };
        // The chooser never opens. Its start file and its callback are kept, and the test calls
        // the callback with the file the user would have picked.
        env.chooseFile = [this](const juce::String&, const juce::File& start, const juce::String&, bool,
                                EditorEnvironment::ChooserDone done) {
            chooserStart = start;
            pendingChooser = std::move(done);
        };
        env.confirm = [this](juce::Component&, const juce::String& title, const juce::String&, const juce::String&,
                             std::function<void(bool)> done) {
            confirmTitle = title;
            pendingConfirm = std::move(done);
        };
        env.showMenu = [this](juce::PopupMenu menu, const juce::PopupMenu::Options&, EditorEnvironment::MenuDone done) {
            shownMenu = std::move(menu);
            pendingMenu = std::move(done);
        };
        // True tells the editor that the drag has begun. It goes on until the test calls
        // pendingDrag, with true for a drop and false for none.
        env.startFileDrag = [this](juce::Component&, const juce::File& file, EditorEnvironment::DragFinished done) {
            draggedFiles.push_back(file);
            pendingDrag = std::move(done);
            return true;
        };
        env.attachInputs = [](SourcePickerView&) {};
        // An empty list of running apps keeps the picker independent of the machine the test runs
        // on.
        env.picker.listApps = [](bool) { return std::vector<quavermint::AudioApp>{}; };
        env.picker.runOwnTimer = false;
        env.host.description = "Test Host";
        // Neither the editor's timer nor the picker's runs, so the state changes only at a tick()
        // and the tests are repeatable.
        env.runTimer = false;
        env.supportEmail = "help@example.org";
        return env;
    }

    // If an editor were still open, the new one would be built before the assignment destroyed the
    // old, so tests that reopen reset the old one first.
    PluginEditor& open() {
        editor = std::make_unique<PluginEditor>(*plugin, environment());
        return *editor;
    }

    // Moves both clocks before the callback, so each call sees a full timer interval gone by.
    void tick(int times = 1) {
        for (int i = 0; i < times; ++i) {
            nowMs += PluginEditor::kTimerMs;
            wallMs += PluginEditor::kTimerMs;
            editor->timerCallback();
        }
    }

    // Finds a control of the open editor by its component name, hidden ones included. The name
    // must exist and open() must have been called.
    juce::Component& part(const char* name) {
        juce::Component* c = editor->componentNamed(name);
        EXPECT_NE(c, nullptr) << name;
        return *c;
    }
    // The cast to a reference throws if the named part is of another type, which ends the test
    // instead of going on with a wrong object.
    juce::Label& label(const char* name) { return dynamic_cast<juce::Label&>(part(name)); }
    // The item of the menu on show with this command id, if it has one.
    const juce::PopupMenu::Item* menuItem(int id) {
        // The item returned lies inside shownMenu, so the pointer is good only until the next menu
        // replaces it.
        for (juce::PopupMenu::MenuItemIterator items(shownMenu); items.next();) {
            if (items.getItem().itemID == id) {
                return &items.getItem();
            }
        }
        return nullptr;
    }
    juce::Button& button(const char* name) { return dynamic_cast<juce::Button&>(part(name)); }

    // Records a short take of a tone straight into the recorder, as the record thread would.
    void recordTake(float seconds = 0.5f) {
        auto& recorder = plugin->takeRecorder();
        ASSERT_TRUE(recorder.startRecording(2, 48000));
        juce::AudioBuffer<float> block(2, 1024);
        for (int i = 0; i < block.getNumSamples(); ++i) {
            block.setSample(0, i, 0.25f * std::sin(static_cast<float>(i) * 0.05f));
            block.setSample(1, i, 0.25f * std::sin(static_cast<float>(i) * 0.07f));
        }
        // Writes the same block until the length is reached, so the take is rounded up to whole
        // blocks: 0.5 s is 24000 frames, which takes 24 blocks or 24576 frames.
        for (int done = 0; done < static_cast<int>(48000 * seconds); done += 1024) {
            recorder.write(block);
        }
        recorder.stopRecording();
    }

    // The face as a host shows it (prepared, so with its latency line) at widths from the narrowest
    // to the picker's, each checked as a whole; the editor gets its width back afterwards.
    testing::AssertionResult fitsAtEveryWidth(const std::string& face) {
        // A rate and a block size are needed for the latency line; with either at zero its text is
        // empty and its row would go unchecked.
        plugin->setRateAndBufferSizeDetails(48000.0, 512);
        const int width = editor->getWidth();
        testing::AssertionResult result = testing::AssertionSuccess();
        bool fits = true;
        for (const int w : {380, 410, 440, 480, 520, 560, 600}) {
            editor->setSize(w, editor->getHeight());
            // The tick lets the editor refresh and fit its height to the new width before the face
            // is checked.
            tick();
            const auto atWidth = quavermint::test::faceFits("editor, " + face, *editor);
            // Drawing the whole face at seven widths is done only when someone asked for the
            // pictures.
            if (std::getenv("QM_EDITOR_SNAPSHOT_DIR") != nullptr) {
                quavermint::test::keepSnapshot(quavermint::test::snapshot(*editor),
                                               "face-" + face + "-" + std::to_string(w));
            }
            if (!atWidth) {
                // The first width that fails starts the failure and later ones add to its message,
                // so one run reports all the widths that do not fit.
                result = fits ? testing::AssertionFailure() << atWidth.message()
                              : result << "\n" << atWidth.message();
                fits = false;
            }
        }
        editor->setSize(width, editor->getHeight());
        tick();
        return result;
    }

    // Reads each control's own visible flag. Returning a set of names makes the comparison
    // independent of order, and a failure prints the names that differ.
    std::set<std::string> visibleOf(const std::vector<const char*>& names) {
        std::set<std::string> out;
        for (const char* name : names) {
            if (part(name).isVisible()) {
                out.insert(name);
            }
        }
        return out;
    }

    // The order of these members matters, since they are destroyed from the last to the first: the
    // home folder and JUCE outlast the processor and the editor, and linkLog outlasts the link
    // that writes to it.
    ScopedHome home;
    juce::ScopedJuceInitialiser_GUI juce;
    std::vector<std::string> linkLog;
    std::unique_ptr<QuavermintCapturePlugin> plugin;
    std::unique_ptr<PluginEditor> editor;
    std::uint32_t nowMs = 1'000'000;
    std::int64_t wallMs = 5'000'000;
    std::vector<std::vector<std::string>> spawned;
    juce::File chooserStart;
    // A pending callback stays here after it has been called, so a test can give two answers in
    // turn.
    EditorEnvironment::ChooserDone pendingChooser;
    juce::String confirmTitle;
    std::function<void(bool)> pendingConfirm;
    juce::PopupMenu shownMenu;
    EditorEnvironment::MenuDone pendingMenu;
    std::vector<juce::File> draggedFiles;
    EditorEnvironment::DragFinished pendingDrag;
};

// --- Sizes -------------------------------------------------------------------------------------

TEST_F(Editor, AFirstOpenIs440WideAndFitsItsHeightToTheContent) {
    PluginEditor& e = open();
    EXPECT_EQ(e.getWidth(), 440);
    EXPECT_GT(e.getContentHeight(), 0);
    EXPECT_EQ(e.getHeight(), quavermint::fittedEditorHeight(e.getContentHeight()));
    // The tabs split the strip: (19, y + 3), 201 and 201 wide at 440.
    EXPECT_EQ(part("recordTab").getBounds().withY(0), juce::Rectangle<int>(19, 0, 201, 46));
    // The strip's tabs share 440 - 2 x 19 = 402 px, 201 each, so the second starts at 19 + 201 =
    // 220. The y is set to 0 because only the horizontal split is checked.
    EXPECT_EQ(part("liveTab").getBounds().withY(0), juce::Rectangle<int>(220, 0, 201, 46));
}

TEST_F(Editor, TheSavedSizeReturnsAndTheLayoutDoesNotDependOnTheHeight) {
    plugin->parameters().state.setProperty("editorW", 520, nullptr);
    plugin->parameters().state.setProperty("editorH", 700, nullptr);
    PluginEditor& e = open();
    EXPECT_EQ(e.getWidth(), 520);
    const int content = e.getContentHeight();
    // Well below the saved height: were the content's height taken from the window's, it would
    // change here, and a fit to the content would chase its own result.
    e.setSize(520, 300);
    EXPECT_EQ(e.getContentHeight(), content);
    editor.reset();
    // The size is read after the editor has gone, so it is the last size set that is kept, not the
    // one it opened with.
    EXPECT_EQ(static_cast<int>(plugin->parameters().state.getProperty("editorW")), 520);
    EXPECT_EQ(static_cast<int>(plugin->parameters().state.getProperty("editorH")), 300);
}

TEST_F(Editor, ThePickerGrowsTheEditorAndClosingRestoresIt) {
    PluginEditor& e = open();
    e.setSize(440, 468);
    // Both sides of 440 x 468 are smaller than the picker's 600 x 640, so both grow.
    e.setPickerOpen(true);
    EXPECT_EQ(e.getWidth(), 600);
    EXPECT_EQ(e.getHeight(), 640);
    EXPECT_TRUE(part("sourcePicker").isVisible());
    EXPECT_EQ(part("sourcePicker").getBounds(), e.getLocalBounds());
    EXPECT_TRUE(quavermint::test::faceFits("editor, the source picker open", e));
    for (const char* hidden : {"titleLabel", "recordTab", "liveTab", "sourceSection", "supportLink"}) {
        EXPECT_FALSE(part(hidden).isVisible()) << hidden;
    }
    tick(); // the height fit waits while the picker is open
    EXPECT_EQ(e.getHeight(), 640);
    e.setPickerOpen(false);
    EXPECT_EQ(e.getWidth(), 440);
    // The width from before comes back, while the height is fitted to the content again and need
    // not be the old 468.
    EXPECT_EQ(e.getHeight(), quavermint::fittedEditorHeight(e.getContentHeight()));
    EXPECT_FALSE(part("sourcePicker").isVisible());
    EXPECT_TRUE(part("recordTab").isVisible());
}

TEST_F(Editor, AWideEditorKeepsItsSizeForThePickerAndClosingWhileOpenSavesTheSizeBefore) {
    PluginEditor& e = open();
    // 620 x 700 is larger than 600 x 640 on both sides, so there is nothing to grow and nothing to
    // shrink.
    e.setSize(620, 700);
    e.setPickerOpen(true);
    EXPECT_EQ(e.getBounds().getWidth(), 620);
    EXPECT_EQ(e.getHeight(), 700);
    e.setPickerOpen(false);
    e.setSize(440, 468);
    e.setPickerOpen(true);
    // Closed with the picker open, at the picker's size. Saving that size would make the next
    // editor open too large, so the size from before is the one kept.
    editor.reset();
    EXPECT_EQ(static_cast<int>(plugin->parameters().state.getProperty("editorW")), 440);
    EXPECT_EQ(static_cast<int>(plugin->parameters().state.getProperty("editorH")), 468);
}

// --- Modes and visibility ------------------------------------------------------------------------

struct VisibilityCase {
    // Serves both as the test's name and as the face's name in fitsAtEveryWidth, so it has to be
    // letters and digits only.
    const char* name;
    CaptureMode mode;
    bool advanced;
    bool outputOn;
    bool otherHolds;
    std::set<std::string> visible;
};

class EditorVisibility : public Editor, public testing::WithParamInterface<VisibilityCase> {};

// The controls whose visibility depends on the mode or state. The test compares only names in this
// list, so a new control of that kind must be added here to be covered.
const std::vector<const char*> kModeControls = {
    "recordButton",      "takeTimeLabel",         "recordStatusLabel",  "waveArea",          "takeChips",
    "recordingsFolderButton", "folderSizeLabel",  "deleteUnusedToggle", "nativeRateToggle",  "showKeyToggle",
    "mutedTitleLabel",   "mutedHelpLabel",        "showMeHowLink",      "enableOutputButton", "alwaysEnableToggle",
    "useRecordInsteadLink", "outputTitleLabel",   "muteOutputButton",   "routingHintLabel",  "guideLink",
    "startWithOutputOnToggle", "gainSlider",      "gainCaptionLabel",   "dcFilterToggle",    "monoToggle",
    "oneCapturerLabel",  "useCaptureHereButton",  "inputDeviceLink",    "moreSettingsButton"};

TEST_P(EditorVisibility, ShowsWhatTheModeAndStateAskFor) {
    const VisibilityCase& c = GetParam();
    auto& state = plugin->captureState();
    // Set before open(), as the capture state belongs to the processor and is there before any
    // editor.
    state.captureMode = c.mode;
    state.outputEnabled = c.outputOn;
    state.leaseHeldElsewhere = c.otherHolds;
    plugin->parameters().state.setProperty("advancedOpen", c.advanced, nullptr);
    open();
    tick();
    // Equality checks both directions: a control that is missing and one that should be hidden
    // both fail.
    EXPECT_EQ(visibleOf(kModeControls), c.visible);
    EXPECT_TRUE(fitsAtEveryWidth(c.name));
}

const std::set<std::string> kRecordBasics = {"recordButton", "takeTimeLabel", "recordStatusLabel", "waveArea",
                                             "takeChips", "recordingsFolderButton", "folderSizeLabel",
                                             "moreSettingsButton"};

// Takes the base by value, so the shared constant stays as it is and only the copy grows.
std::set<std::string> plus(std::set<std::string> base, const std::set<std::string>& more) {
    base.insert(more.begin(), more.end());
    return base;
}

INSTANTIATE_TEST_SUITE_P(
    States, EditorVisibility,
    testing::Values(
        VisibilityCase{"RecordClosed", CaptureMode::record, false, false, false, kRecordBasics},
        VisibilityCase{"RecordAdvanced", CaptureMode::record, true, false, false,
                       plus(kRecordBasics, {"deleteUnusedToggle", "nativeRateToggle", "showKeyToggle", "gainSlider",
                                            "gainCaptionLabel", "dcFilterToggle", "monoToggle"})},
        VisibilityCase{"LiveMuted", CaptureMode::liveToTrack, false, false, false,
                       {"mutedTitleLabel", "mutedHelpLabel", "showMeHowLink", "enableOutputButton",
                        "alwaysEnableToggle", "useRecordInsteadLink", "guideLink", "gainSlider", "gainCaptionLabel",
                        "moreSettingsButton"}},
        VisibilityCase{"LiveOutputAdvanced", CaptureMode::liveToTrack, true, true, false,
                       {"outputTitleLabel", "muteOutputButton", "routingHintLabel", "guideLink",
                        "startWithOutputOnToggle", "gainSlider", "gainCaptionLabel", "dcFilterToggle", "monoToggle",
                        "moreSettingsButton"}},
        VisibilityCase{"OtherInstanceCaptures", CaptureMode::record, true, true, true,
                       {"oneCapturerLabel", "useCaptureHereButton", "inputDeviceLink"}}),
    [](const testing::TestParamInfo<VisibilityCase>& p) { return std::string(p.param.name); });

TEST_F(Editor, SwitchingModesWritesTheMarkerAndTheActiveTabWritesNothing) {
    plugin->captureState().captureMode = CaptureMode::record;
    open();
    const fs::path marker = support() / ".vst-capture-mode";
    // Removed first, so that its existence afterwards can only come from a write in this test.
    fs::remove(marker);
    button("recordTab").onClick();
    EXPECT_FALSE(fs::exists(marker));
    // 1 stands for live to track, and the file then holds the word route. Contrast the tab already
    // active, whose click wrote no file at all.
    editor->switchToMode(1);
    EXPECT_EQ(plugin->captureState().captureMode.load(), CaptureMode::liveToTrack);
    std::ifstream in(marker);
    std::string word;
    in >> word;
    EXPECT_EQ(word, "route");
    EXPECT_TRUE(button("liveTab").getToggleState());
}

TEST_F(Editor, TheModeStaysWhileATakeRecords) {
    plugin->captureState().captureMode = CaptureMode::record;
    open();
    // Started in the recorder itself; the editor learns of it at the next tick, which disables the
    // tab.
    ASSERT_TRUE(plugin->takeRecorder().startRecording(2, 48000));
    tick();
    EXPECT_FALSE(button("liveTab").isEnabled());
    // The mode is refused here too, not just by the disabled tab, so other callers cannot switch
    // it during a take.
    editor->switchToMode(1);
    EXPECT_EQ(plugin->captureState().captureMode.load(), CaptureMode::record);
    plugin->takeRecorder().stopRecording();
}

// A workstation scans a plug-in by constructing it; the user's first insert constructs it again.
// Only choosing a mode writes the mode file, so the insert still offers the chooser.
TEST_F(Editor, AScanThenAnInsertOffersTheChooserAndOnlyTheChoiceWritesTheModeFile) {
    // Drops the fixture's processor, whose first run was already ended, so the ones built below
    // find the folder as a new user's would be.
    plugin = nullptr;
    const fs::path modeFile = support() / ".vst-capture-mode";
    fs::remove(modeFile);
    const auto construct = [this] {
        QuavermintCapturePlugin::Environment env;
        env.appSupportFolder = support();
        env.setUpProcess = false;
        env.makeLink = [this](PluginCaptureState&) { return std::make_unique<CountingLink>(linkLog); };
        return std::make_unique<QuavermintCapturePlugin>(PluginBuild::instrument, std::move(env));
    };
    construct().reset(); // the scan
    EXPECT_FALSE(fs::exists(modeFile));
    plugin = construct(); // the insert
    PluginEditor& e = open();
    EXPECT_TRUE(e.isModeChooserOpen());
    EXPECT_TRUE(part("modeChooser").isVisible());
    editor.reset();
    EXPECT_FALSE(fs::exists(modeFile)) << "closing without a choice chooses nothing";

    open();
    // Unlike a click on the active tab, choosing the current mode does write the file: the choice
    // itself is what has to be remembered.
    editor->chooseMode(0); // Record, the mode it already has
    std::ifstream in(modeFile);
    std::string word;
    in >> word;
    EXPECT_EQ(word, "record");
    editor.reset();
    plugin = construct();
    EXPECT_FALSE(open().isModeChooserOpen()) << "a chosen mode is not asked for again";
}

TEST_F(Editor, AModeChosenInAnotherInstanceMeanwhileEndsTheFirstRun) {
    plugin = nullptr;
    fs::remove(support() / ".vst-capture-mode");
    QuavermintCapturePlugin::Environment env;
    env.appSupportFolder = support();
    env.setUpProcess = false;
    env.makeLink = [this](PluginCaptureState&) { return std::make_unique<CountingLink>(linkLog); };
    plugin = std::make_unique<QuavermintCapturePlugin>(PluginBuild::instrument, std::move(env));
    ASSERT_TRUE(plugin->isFirstRun());
    // Written after the processor had noted its first run. The editor therefore has to look at the
    // file again when it opens instead of relying on what was noted.
    std::ofstream(support() / ".vst-capture-mode") << "route";
    EXPECT_FALSE(open().isModeChooserOpen());
}

TEST_F(Editor, TheFirstRunChooserOpensAndItsChoiceSwitches) {
    plugin = nullptr;
    fs::remove(support() / ".vst-capture-mode"); // no mode chosen yet
    QuavermintCapturePlugin::Environment env;
    env.appSupportFolder = support();
    env.setUpProcess = false;
    env.makeLink = [this](PluginCaptureState&) { return std::make_unique<CountingLink>(linkLog); };
    plugin = std::make_unique<QuavermintCapturePlugin>(PluginBuild::effect, std::move(env));
    ASSERT_TRUE(plugin->isFirstRun());
    PluginEditor& e = open();
    EXPECT_TRUE(e.isModeChooserOpen());
    EXPECT_TRUE(part("modeChooser").isVisible());
    // While the chooser is up, its own 424 px below its top set the content's height, in place of
    // the controls of a mode.
    EXPECT_EQ(e.getContentHeight(), part("modeChooser").getY() + 424);
    EXPECT_TRUE(fitsAtEveryWidth("the first-run mode chooser"));
    // One call does three things: it ends the first run, hides the chooser and switches the mode.
    e.chooseMode(1);
    EXPECT_FALSE(plugin->isFirstRun());
    EXPECT_FALSE(part("modeChooser").isVisible());
    EXPECT_EQ(plugin->captureState().captureMode.load(), CaptureMode::liveToTrack);
}

// --- Status refresh ----------------------------------------------------------------------------

struct StatusCase {
    // Also the name of the generated test, so no spaces or punctuation.
    const char* name;
    bool connected, sandboxBlocked, prepared, capturing;
    std::uint32_t rate;
    const char* line;
    juce::uint32 dot;
    juce::uint32 text;
};

// Runs the status rules through the whole editor: state in, then the label, the dot and the button
// as a user sees them.
class EditorStatus : public Editor, public testing::WithParamInterface<StatusCase> {};

TEST_P(EditorStatus, ShowsTheLineAndItsColours) {
    const StatusCase& c = GetParam();
    auto& state = plugin->captureState();
    state.connected = c.connected;
    state.sandboxBlocked = c.sandboxBlocked;
    state.prepared = c.prepared;
    state.capturing = c.capturing;
    state.captureRate = c.rate;
    state.captureChannels = 2;
    open();
    tick();
    // The environment calls the host "Test Host", for which the line says "your DAW" instead of a
    // name.
    EXPECT_EQ(label("statusLabel").getText(), juce::String::fromUTF8(c.line));
    EXPECT_EQ(editor->getStatusDotColour(), juce::Colour(c.dot));
    EXPECT_EQ(label("statusLabel").findColour(juce::Label::textColourId), juce::Colour(c.text));
    // Starting the service is offered only where it could help: not when already connected, and
    // not in a sandbox that blocks the plug-in.
    EXPECT_EQ(part("startDaemonButton").isVisible(), !c.connected && !c.sandboxBlocked);
    EXPECT_TRUE(fitsAtEveryWidth(c.name));
}

INSTANTIATE_TEST_SUITE_P(
    States, EditorStatus,
    testing::Values(
        StatusCase{"Capturing", true, false, true, true, 44100, "Capturing \xc2\xb7 44.1 kHz \xc2\xb7 2 ch", 0xff4caf50,
                   0xff9a9a9e},
        StatusCase{"Connected", true, false, true, false, 48000, "Connected \xc2\xb7 48 kHz \xc2\xb7 2 ch", 0xff8a8a8e,
                   0xff9a9a9e},
        StatusCase{"NeverPrepared", true, false, false, false, 48000,
                   "Waiting for your DAW's audio \xc2\xb7 restart your DAW if this stays", 0xff8a8a8e, 0xff9a9a9e},
        StatusCase{"Sandboxed", false, true, false, false, 0,
                   "This host sandboxes plug-ins \xc2\xb7 use the Quavermint app to record", 0xffff7a70, 0xffe0e0e0},
        StatusCase{"Offline", false, false, false, false, 0, "Daemon offline", 0xffff7a70, 0xffe0e0e0}),
    [](const testing::TestParamInfo<StatusCase>& p) { return std::string(p.param.name); });

TEST_F(Editor, TheErrorLineShowsTheServicesMessageOrTheCodesText) {
    auto& state = plugin->captureState();
    open();
    state.captureStatus = 8;
    tick();
    EXPECT_TRUE(part("errorLabel").isVisible());
    EXPECT_EQ(label("errorLabel").getText(), "That capture source can't be recorded");
    EXPECT_TRUE(fitsAtEveryWidth("an error code"));
    {
        // The message is a string shared between threads, so it is written under its mutex; the
        // plain status code needs no lock here.
        std::lock_guard lock(state.messageMutex);
        state.userMessage = "Choose another source";
    }
    tick();
    EXPECT_EQ(label("errorLabel").getText(), "Choose another source");
    EXPECT_TRUE(fitsAtEveryWidth("the service's error"));
    // The message is still set, but with the status back at 0 the line goes. The code decides
    // whether there is an error, and the message only how it reads.
    state.captureStatus = 0;
    tick();
    EXPECT_FALSE(part("errorLabel").isVisible());
}

TEST_F(Editor, TheOneCapturerNoticeNamesTheHolderOrAnotherInstance) {
    auto& state = plugin->captureState();
    open();
    // No holder's name is set, so the notice uses its general wording.
    state.leaseHeldElsewhere = true;
    tick();
    EXPECT_EQ(label("oneCapturerLabel").getText(),
              "Quavermint is capturing in another instance.\nOnly one instance can capture at a time.");
    EXPECT_TRUE(fitsAtEveryWidth("another instance captures"));
    button("useCaptureHereButton").onClick();
    // The click only leaves a request in the shared state; the editor does not take the capture
    // over by itself.
    EXPECT_TRUE(state.takeOverRequested.load());
}

TEST_F(Editor, ThePeakHoldStaysOneSecondThenFallsSevenPercentATick) {
    auto& state = plugin->captureState();
    open();
    // Plays the part of the audio side, which leaves its latest levels in the capture state for
    // the timer to read.
    state.levels[0] = 0.8f;
    tick();
    state.levels[0] = 0.0f;
    tick(7); // over 200 ms: the held value is copied for the painter
    EXPECT_FLOAT_EQ(editor->getShownPeakHold()[0], 0.8f);
    EXPECT_LT(editor->getMeterLevels()[0], 0.8f); // the level itself falls at once
    tick(40); // past one second and the next copy
    EXPECT_LT(editor->getShownPeakHold()[0], 0.8f);
    // Each fall multiplies the hold by 0.93, so after these ticks it is lower but still above
    // zero.
    EXPECT_GT(editor->getShownPeakHold()[0], 0.0f);
}

TEST_F(Editor, TheUpdateNoticeAppearsWithinAboutTwoSecondsAndGoesWithItsFile) {
    PluginEditor& e = open();
    fs::create_directories(support());
    // The spaces and the line end around the version have to be trimmed before it is shown.
    std::ofstream(support() / "available-update") << "  1.4.2 \r\n";
    tick(60);
    EXPECT_EQ(e.getAvailableUpdate(), "1.4.2");
    EXPECT_FALSE(e.getUpdateNoticeArea().isEmpty());
    EXPECT_TRUE(fitsAtEveryWidth("the update banner"));
    // Deleting the file takes the notice back at one of the next looks at it, with no need to
    // reopen the editor.
    fs::remove(support() / "available-update");
    tick(60);
    EXPECT_EQ(e.getAvailableUpdate(), "");
    EXPECT_TRUE(e.getUpdateNoticeArea().isEmpty());
}

// --- Settings ----------------------------------------------------------------------------------

TEST_F(Editor, TheTwoAutoOutputSwitchesMirrorEachOtherAndLeaveTheOutputAlone) {
    plugin->captureState().captureMode = CaptureMode::liveToTrack;
    open();
    auto& always = button("alwaysEnableToggle");
    // The notification already runs the click handler, and the direct call runs it again. The
    // setting holds because the handler goes by the switch's state; one that flipped the setting
    // would undo it here.
    always.setToggleState(true, juce::sendNotificationSync);
    always.onClick();
    EXPECT_TRUE(fs::exists(support() / ".vst-auto-output"));
    EXPECT_TRUE(button("startWithOutputOnToggle").getToggleState());
    // The switch says how later instances start, so the output that is muted now stays muted.
    EXPECT_FALSE(plugin->captureState().outputEnabled.load());
    auto& start = button("startWithOutputOnToggle");
    // Now the other way round, from the second switch to the first, without a notification so that
    // the handler runs once.
    start.setToggleState(false, juce::dontSendNotification);
    start.onClick();
    EXPECT_FALSE(fs::exists(support() / ".vst-auto-output"));
    EXPECT_FALSE(always.getToggleState());
}

TEST_F(Editor, MarkerFilesSetTheSwitchesAtOpen) {
    fs::create_directories(support());
    // An empty file is enough: that it exists is the setting, and its absence, as with the key
    // switch, means off.
    std::ofstream(support() / ".vst-native-rate");
    std::ofstream(support() / ".vst-recordings-transient");
    open();
    EXPECT_TRUE(button("nativeRateToggle").getToggleState());
    EXPECT_TRUE(plugin->captureState().nativeRate.load());
    EXPECT_TRUE(button("deleteUnusedToggle").getToggleState());
    EXPECT_TRUE(plugin->takeRecorder().deleteUnusedTakesAtClose);
    EXPECT_FALSE(button("showKeyToggle").getToggleState());
}

TEST_F(Editor, MoreSettingsIsSavedInTheProjectState) {
    PluginEditor& e = open();
    e.toggleAdvanced();
    // Kept in the processor's parameter state, not in a marker file, so it belongs to one project
    // and not to the user's other instances.
    EXPECT_TRUE(static_cast<bool>(plugin->parameters().state.getProperty("advancedOpen")));
    EXPECT_TRUE(part("monoToggle").isVisible());
    EXPECT_TRUE(fitsAtEveryWidth("more settings open"));
}

TEST_F(Editor, StartDaemonAsksTheLinkAndWaitsForTheConnection) {
    open();
    editor->startDaemon();
    EXPECT_EQ(button("startDaemonButton").getButtonText(), juce::String::fromUTF8("Starting\xe2\x80\xa6"));
    EXPECT_TRUE(fitsAtEveryWidth("starting the service"));
    EXPECT_FALSE(button("startDaemonButton").isEnabled());
    EXPECT_EQ(linkLog, std::vector<std::string>{"daemon"});
    // No answer has come yet, so this tick must not end the waiting; only the connection set next
    // does.
    tick();
    plugin->captureState().connected = true;
    tick();
    EXPECT_EQ(button("startDaemonButton").getButtonText(), "Start Daemon");
    EXPECT_TRUE(button("startDaemonButton").isEnabled());
}

struct DaemonCase {
    const char* name;
    DaemonStartOutcome outcome;
    const char* errorLine;
};

// The button's way back from a failed start, once for each kind of failure.
class EditorDaemonStart : public Editor, public testing::WithParamInterface<DaemonCase> {};

// "Start Daemon" says "Starting..." until the service answers; a start that failed gives the button
// back at once and says why on the error line.
TEST_P(EditorDaemonStart, AFailedStartGivesTheButtonBackAndSaysWhy) {
    const DaemonCase& c = GetParam();
    open();
    tick();
    editor->startDaemon();
    tick();
    EXPECT_FALSE(button("startDaemonButton").isEnabled());
    // Stands for the link's report, which arrives while the button is waiting.
    plugin->captureState().daemonStart = c.outcome;
    tick();
    EXPECT_EQ(button("startDaemonButton").getButtonText(), "Start Daemon");
    EXPECT_TRUE(button("startDaemonButton").isEnabled());
    EXPECT_TRUE(part("errorLabel").isVisible());
    EXPECT_EQ(label("errorLabel").getText(), c.errorLine);
    // The error line makes the content taller, so the same tick has to refit the window.
    EXPECT_EQ(editor->getHeight(), quavermint::fittedEditorHeight(editor->getContentHeight()))
        << "the error line's row is fitted, not cut off";

    editor->startDaemon(); // a new attempt forgets the old reason
    tick();
    EXPECT_FALSE(part("errorLabel").isVisible());
    // Once connected the button is hidden, but it must be enabled again underneath for the next
    // time the service goes.
    plugin->captureState().connected = true;
    tick();
    EXPECT_TRUE(button("startDaemonButton").isEnabled());
    EXPECT_FALSE(part("startDaemonButton").isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, EditorDaemonStart,
    testing::Values(DaemonCase{"NotLaunched", DaemonStartOutcome::launchFailed,
                               "Could not start the Quavermint app. Is it installed?"},
                    DaemonCase{"NoAnswer", DaemonStartOutcome::noAnswer,
                               "The Quavermint app did not start its capture service. Open the app and try again."}),
    [](const testing::TestParamInfo<DaemonCase>& p) { return std::string(p.param.name); });

TEST_F(Editor, TheFolderSizeIsMeasuredAwayFromTheMessageThread) {
    plugin->captureState().captureMode = CaptureMode::record;
    open();
    recordTake();
    tick();
    const juce::String shown = label("folderSizeLabel").getText();
    // The first tick only asks; the size arrives on a later one.
    EXPECT_TRUE(quavermint::test::eventually([&] {
        tick();
        return label("folderSizeLabel").getText().isNotEmpty();
    })) << shown;
}

TEST_F(Editor, LinksOpenTheirAddressesThroughXdgOpen) {
    open();
    button("supportLink").onClick();
    ASSERT_EQ(spawned.size(), 1U);
    // The address comes from the environment's supportEmail, and the spaces in the subject are
    // encoded so that the link stays a single valid argument.
    EXPECT_EQ(spawned[0],
              (std::vector<std::string>{"xdg-open", "mailto:help@example.org?subject=Quavermint%20Capture%20support"}));
}

// --- Source choice -----------------------------------------------------------------------------

TEST_F(Editor, InputAndSystemChoicesWriteTheSharedSelection) {
    open();
    const fs::path file = support() / "source-selection";
    // The system's sound was on already, so adding an input means both. The file tells three cases
    // apart: mix for both, inputOn for the input alone, and neither for the system alone.
    editor->applyInputChoice(true, "mic-1", "USB Mic");
    auto saved = quavermint::loadSourceSelection(file);
    EXPECT_TRUE(saved.mix);
    EXPECT_FALSE(saved.inputOn);
    EXPECT_EQ(saved.inputUid, "mic-1");
    // With the system off only the microphone is left, so mix gives way to inputOn.
    editor->applySystemChoice(false);
    saved = quavermint::loadSourceSelection(file);
    EXPECT_TRUE(saved.inputOn);
    EXPECT_FALSE(saved.mix);
    // Taking away the last source falls back to the system, so there is always something to
    // record.
    editor->applyInputChoice(false, "", "");
    saved = quavermint::loadSourceSelection(file);
    EXPECT_FALSE(saved.inputOn);
    EXPECT_FALSE(saved.mix);
    editor->applySystemChoice(false); // nothing else to record: the system stays on
    EXPECT_FALSE(quavermint::loadSourceSelection(file).inputOn);
    EXPECT_TRUE(linkLog.empty()) << "no capture ran, so none was restarted";
}

TEST_F(Editor, ASourceChangeDuringACaptureRestartsIt) {
    open();
    // The flag alone makes the editor believe that a capture runs; no audio is needed.
    plugin->captureState().capturing = true;
    editor->persistSourceSelection(true, {quavermint::ChosenApp{"firefox", "Firefox", 1.0f}});
    // The restart begins by stopping the running capture. The link in this test does not log start
    // requests, so only the stop can be seen here.
    EXPECT_EQ(linkLog, std::vector<std::string>{"stop"});
    EXPECT_TRUE(quavermint::loadSourceSelection(support() / "source-selection").chosen);
}

// --- Take actions --------------------------------------------------------------------------------

TEST_F(Editor, RecordingListsTheTakeAndTheChipDescribesIt) {
    plugin->captureState().captureMode = CaptureMode::record;
    open();
    // The same call starts and stops, as the one button does.
    editor->recordClicked();
    ASSERT_TRUE(plugin->takeRecorder().isRecording());
    tick();
    EXPECT_EQ(label("recordStatusLabel").getText(), juce::String::fromUTF8("Recording\xe2\x80\xa6"));
    EXPECT_TRUE(fitsAtEveryWidth("recording"));
    editor->recordClicked();
    EXPECT_FALSE(plugin->takeRecorder().isRecording());
    // No audio was written between the two clicks, so a take with sound is recorded directly to
    // give the list something to show.
    recordTake();
    tick();
    ASSERT_FALSE(plugin->takeRecorder().takes().empty());
    EXPECT_TRUE(part("takeList").isVisible());
    EXPECT_TRUE(part("dragChip").isVisible());
    EXPECT_EQ(label("sessionHeaderLabel").getText(), "This session");
    EXPECT_TRUE(fitsAtEveryWidth("a take"));
}

TEST_F(Editor, DeletingOffersUndoForSixSecondsThenDeletesForGood) {
    plugin->captureState().captureMode = CaptureMode::record;
    open();
    recordTake();
    tick();
    // A copy, since the take's id and file path are needed after it has left the list.
    const auto take = plugin->takeRecorder().takes().at(0);
    editor->askDeleteTake(take.id);
    EXPECT_TRUE(pendingConfirm == nullptr) << "a take never dragged out goes without asking";
    EXPECT_TRUE(part("undoButton").isVisible());
    EXPECT_EQ(label("undoNoteLabel").getText(), "Take " + juce::String(take.id) + " deleted.");
    EXPECT_TRUE(fitsAtEveryWidth("a deleted take's undo offer"));
    editor->undoDelete();
    ASSERT_EQ(plugin->takeRecorder().takes().size(), 1U);
    // During the offer the take's file has to stay on disk; otherwise there would be nothing to
    // bring back.
    EXPECT_TRUE(fs::exists(take.file));

    editor->askDeleteTake(take.id);
    // The division rounds down, so two more ticks carry the clock past the six seconds. Only then
    // is the file deleted.
    tick(6000 / PluginEditor::kTimerMs + 2);
    EXPECT_FALSE(part("undoButton").isVisible());
    EXPECT_FALSE(fs::exists(take.file));
}

TEST_F(Editor, ADraggedOutTakeAsksBeforeItGoesAndADropMarksTheRightTake) {
    plugin->captureState().captureMode = CaptureMode::record;
    open();
    recordTake();
    tick();
    const auto take = plugin->takeRecorder().takes().at(0);
    editor->dragTakeOut(part("dragChip"), 0);
    editor->dragTakeOut(part("dragChip"), 0); // a second drag while one runs does nothing
    ASSERT_EQ(draggedFiles.size(), 1U);
    EXPECT_EQ(draggedFiles[0].getFullPathName().toStdString(), take.file.string());
    // The drag ends with a drop, which marks the take as used; from then on another program may
    // rely on its file.
    pendingDrag(true);
    EXPECT_TRUE(plugin->takeRecorder().takes().at(0).draggedOut);

    editor->askDeleteTake(take.id);
    EXPECT_EQ(confirmTitle, "Delete Take " + juce::String(take.id) + "?");
    ASSERT_TRUE(pendingConfirm != nullptr);
    pendingConfirm(false);
    EXPECT_EQ(plugin->takeRecorder().takes().size(), 1U);
    // Answers the same question a second time, now with yes, through the callback that is still
    // kept.
    pendingConfirm(true);
    EXPECT_TRUE(plugin->takeRecorder().takes().empty());
}

// The host may close the editor while a take's drag runs: the drop still lands in the recorder,
// so the take counts as used and "Delete unused takes at close" keeps the file another program took.
TEST_F(Editor, ADropThatEndsAfterTheEditorClosedMarksTheTakeAndKeepsItsFile) {
    plugin->captureState().captureMode = CaptureMode::record;
    fs::create_directories(support());
    std::ofstream(support() / ".vst-recordings-transient");
    open();
    ASSERT_TRUE(plugin->takeRecorder().deleteUnusedTakesAtClose);
    recordTake();
    tick();
    const auto take = plugin->takeRecorder().takes().at(0);
    editor->dragTakeOut(part("dragChip"), 0);
    ASSERT_TRUE(pendingDrag != nullptr);
    // The callback outlives the editor from here on, so it must reach the recorder without
    // touching the editor.
    editor.reset();
    pendingDrag(true);
    EXPECT_TRUE(plugin->takeRecorder().takes().at(0).draggedOut);
    EXPECT_TRUE(plugin->takeRecorder().takes().at(0).used());
    // Closing the processor runs the clean-up of unused takes, which the marker file switched on.
    plugin.reset();
    EXPECT_TRUE(fs::exists(take.file)) << "the unused-take clean-up deleted a take that was dropped";
}

TEST_F(Editor, ATakeStillBeingDraggedWhenThePlugInClosesKeepsItsFile) {
    plugin->captureState().captureMode = CaptureMode::record;
    fs::create_directories(support());
    std::ofstream(support() / ".vst-recordings-transient");
    open();
    recordTake();
    recordTake();
    tick();
    const auto dragged = plugin->takeRecorder().takes().at(0);
    const auto untouched = plugin->takeRecorder().takes().at(1);
    // No answer follows while the plug-in lives, so the recorder has to spare a take whose drag is
    // still open. The second take shows that the clean-up did run.
    editor->dragTakeOut(part("dragChip"), 0);
    editor.reset();
    plugin.reset();
    EXPECT_TRUE(fs::exists(dragged.file)) << "another program may still take it";
    EXPECT_FALSE(fs::exists(untouched.file)) << "a take never used still goes";
    pendingDrag(true); // the recorder is gone: nothing happens
}

TEST_F(Editor, ADragThatEndsWithoutADropLeavesTheTakeUnused) {
    plugin->captureState().captureMode = CaptureMode::record;
    open();
    recordTake();
    tick();
    editor->dragTakeOut(part("dragChip"), 0);
    pendingDrag(false);
    EXPECT_FALSE(plugin->takeRecorder().takes().at(0).used());
    // Had the ended drag left its running mark set, this call would be ignored like the second
    // drag of a pair.
    editor->dragTakeOut(part("dragChip"), 0);
    EXPECT_EQ(draggedFiles.size(), 2U) << "the first drag ended, so a second one starts";
}

TEST_F(Editor, RenamingADraggedOutTakeKeepsItsFileAndShowsTheHint) {
    plugin->captureState().captureMode = CaptureMode::record;
    open();
    recordTake();
    tick();
    editor->renameTake(0, "Intro");
    EXPECT_EQ(plugin->takeRecorder().takes().at(0).displayName, "Intro");
    EXPECT_EQ(dynamic_cast<quavermint::TakeList&>(part("takeList")).getRows().at(0).name, "Intro");
    // From here the take counts as used, so its file may be referred to from a project and must
    // not be renamed on disk.
    plugin->takeRecorder().markTakeUsed(0, 2);
    const auto file = plugin->takeRecorder().takes().at(0).file;
    editor->renameTake(0, "Verse");
    EXPECT_EQ(plugin->takeRecorder().takes().at(0).file, file);
    EXPECT_EQ(label("unusedNoteLabel").getText(), "Renamed in the list. The file keeps its name, your DAW uses it.");
    EXPECT_TRUE(fitsAtEveryWidth("a renamed take's notice"));
    // The notice goes after the same six seconds as the undo offer.
    tick(6000 / PluginEditor::kTimerMs + 2);
    EXPECT_EQ(label("unusedNoteLabel").getText(), "");
}

// Return went to the Record button clicked last and started a take: no button keeps the focus.
TEST_F(Editor, NoButtonTakesTheKeyboardFocusWhenClicked) {
    open();
    // Taken from several modes and states; a hidden control is found by name as well, so one open
    // editor is enough.
    for (const char* name : {"recordButton", "recordTab", "liveTab", "undoButton", "startDaemonButton",
                             "enableOutputButton", "moreSettingsButton", "deleteUnusedToggle"}) {
        EXPECT_FALSE(part(name).getWantsKeyboardFocus()) << name;
        EXPECT_FALSE(part(name).getMouseClickGrabsKeyboardFocus()) << name;
    }
}

TEST_F(Editor, SaveAsCopiesTheTakeAndPickingTheTakeItselfKeepsIt) {
    plugin->captureState().captureMode = CaptureMode::record;
    open();
    recordTake();
    tick();
    const auto take = plugin->takeRecorder().takes().at(0);
    const auto before = fs::file_size(take.file);
    editor->saveTakeAs(0);
    EXPECT_TRUE(plugin->takeRecorder().takes().at(0).saved) << "marked before the user chooses";
    EXPECT_EQ(chooserStart.getFileName().toStdString(), take.file.filename().string());
    ASSERT_TRUE(pendingChooser != nullptr);
    // The user picks the take's own file as the target. Copying a file over itself could empty it,
    // so its size must be unchanged.
    pendingChooser(juce::File(take.file.string()));
    EXPECT_EQ(fs::file_size(take.file), before);

    editor->saveTakeAs(0);
    const fs::path copy = home.path() / "copy.wav";
    pendingChooser(juce::File(copy.string()));
    EXPECT_EQ(fs::file_size(copy), before);
}

// The user clicks the take's menu button in the list and picks the item that shows it in the file
// manager: the desktop's opener gets the take's folder.
TEST_F(Editor, TheTakeMenuShowsTheTakesFolderInTheFileManager) {
    plugin->captureState().captureMode = CaptureMode::record;
    open();
    recordTake();
    tick();
    const auto take = plugin->takeRecorder().takes().at(0);
    auto& list = part("takeList");
    // Uses the list's own layout for one take to find the button: the middle of the menu column,
    // 17 px below the top of the first row.
    const auto columns = quavermint::TakeListLayout::columns(list.getWidth(), 1);
    const juce::Point<float> menuButton(static_cast<float>(columns.menuX + columns.menuW / 2),
                                        quavermint::TakeListLayout::rowTop(0) + 17.0f);
    // Both halves of a click are sent, since a press alone is not a complete one.
    list.mouseDown(quavermint::test::mouseAt(list, menuButton));
    list.mouseUp(quavermint::test::mouseAt(list, menuButton));
    ASSERT_TRUE(pendingMenu != nullptr) << "the take's menu is on show";
    constexpr int reveal = static_cast<int>(PluginEditor::TakeMenuItem::reveal);
    const auto* item = menuItem(reveal);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isEnabled);
    EXPECT_TRUE(spawned.empty()) << "nothing opens before the user picks";

    // Calling the callback with the item's id is what picking it in the menu does.
    pendingMenu(reveal);
    ASSERT_EQ(spawned.size(), 1U);
    EXPECT_EQ(spawned[0], (std::vector<std::string>{"xdg-open", take.file.parent_path().string()}));
}

TEST_F(Editor, ScrollingTheWaveformMovesItsWindowExceptWhileRecording) {
    plugin->captureState().captureMode = CaptureMode::record;
    PluginEditor& e = open();
    tick();
    const int width = e.getWavePanelArea().getWidth();
    ASSERT_GT(width, 20);
    // The waveform is 20 px narrower than its panel, and that width shows 10 s. A negative
    // distance moves the window later, so one whole width ends at 10.
    e.scrollWaveform(-static_cast<float>(width - 20)); // one window's width to the right
    EXPECT_NEAR(e.getWaveScrollSeconds(), 10.0, 1e-9);
    ASSERT_TRUE(plugin->takeRecorder().startRecording(2, 48000));
    // Ignored during the recording, so the window stays at 10 s.
    e.scrollWaveform(100.0f);
    EXPECT_NEAR(e.getWaveScrollSeconds(), 10.0, 1e-9);
    plugin->takeRecorder().stopRecording();
}

// --- Painting ----------------------------------------------------------------------------------

TEST_F(Editor, PaintsTheTabStripAndTheLatencyLine) {
    plugin->captureState().captureMode = CaptureMode::record;
    plugin->setRateAndBufferSizeDetails(48000.0, 512);
    PluginEditor& e = open();
    tick();
    const juce::Image image = quavermint::test::snapshot(e);
    quavermint::test::keepSnapshot(image, "plugin-editor-record");
    EXPECT_TRUE(quavermint::test::near(image.getPixelAt(5, 5), juce::Colour(0xff1e1e1e)));
    // The strip starts 3 px above the tabs and is 46 + 2 x 3 = 52 high. Column 18 is just left of
    // the first tab at 19, so half way down it shows the bare strip.
    const int stripY = part("recordTab").getY() - 3;
    EXPECT_TRUE(quavermint::test::near(image.getPixelAt(18, stripY + 26), juce::Colour(0xff121212)));
    // The latency line: grey text somewhere in its row.
    bool grey = false;
    for (int x = 16; x < 200 && !grey; ++x) {
        for (int y = e.getContentHeight() - 22; y < e.getContentHeight() - 4; ++y) {
            const auto c = image.getPixelAt(x, y);
            // The dark background fails the brightness test, and coloured text fails the
            // comparison of red with blue, so only grey ink counts.
            grey = grey || (c.getRed() > 0x60 && std::abs(c.getRed() - c.getBlue()) < 8);
        }
    }
    EXPECT_TRUE(grey);
}

} // namespace
