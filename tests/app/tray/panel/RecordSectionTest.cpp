/*
 * Checks the recording part of the panel: its idle and recording faces, their heights and bounds,
 * and what its buttons report. A test edits `state` and calls refresh(), which passes it on under
 * the lock, drains the posted file checks and then sizes the section to the height it asks for.
 * Only after all three steps do texts and bounds agree with the state. Clicks come back through
 * callbacks that merely log, so a click never changes the state by itself.
 */
#include "app/tray/panel/QuavermintLookAndFeel.h"
#include "app/tray/panel/RecordSection.h"
#include "PanelTestHarness.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

namespace quavermint::test {
namespace {

// HOME and DISPLAY are set before JUCE starts, so the paths under test lie in a folder of the
// test's own. The section is held by pointer because it must be built after the default look is
// installed and destroyed before that look is taken away.
class RecordSectionTest : public testing::Test {
protected:
    ScopedHome home;
    ScopedEnv noDisplay{"DISPLAY", nullptr};
    juce::ScopedJuceInitialiser_GUI juce;
    QuavermintLookAndFeel look;
    AppState state;
    std::unique_ptr<RecordSection> section;
    std::vector<std::string> calls;
    std::vector<juce::File> revealed;
    int layoutChanges = 0;

    void SetUp() override {
        juce::LookAndFeel::setDefaultLookAndFeel(&look);
        section = std::make_unique<RecordSection>(state);
        section->onStartRecording = [this] { calls.push_back("start"); };
        section->onStopRecording = [this] { calls.push_back("stop"); };
        section->onDiscardRecording = [this] { calls.push_back("discard"); };
        // Counts how often the section says its height changed, which is how a late file check
        // reaches its owner.
        section->onLayoutChanged = [this] { ++layoutChanges; };
        section->revealTake = [this](const juce::File& take) { revealed.push_back(take); };
        section->setSize(276, 44);
    }
    void TearDown() override {
        section.reset();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    // The panel's refresh: the state under its lock, then the file checks from the message queue.
    void refresh() {
        {
            // The lock covers only the update; the inner block releases it before the queued
            // messages run.
            const juce::ScopedLock hold(state.lock);
            section->updateFromState(state);
        }
        runPostedMessages();
        // Gives the section the height it now wants, which lays out its children. Without this the
        // bounds checks would see the previous face's layout.
        section->setSize(276, section->getDesiredHeight());
    }

    // The stream is a temporary, so the file is flushed and closed when the statement ends and
    // exists on disk by the time the path is returned. Four bytes are enough, since the tests
    // depend on the file existing, not on its audio.
    juce::File writeTake(const char* name) {
        const auto file = juce::File(juce::String(home.path().string())).getChildFile(name);
        std::ofstream(file.getFullPathName().toStdString()) << "RIFF";
        return file;
    }

    // triggerClick() posts the click instead of running it, so the queue is drained before the
    // caller looks at the result.
    void click(juce::Button& button) {
        button.triggerClick();
        runPostedMessages();
    }
};

TEST_F(RecordSectionTest, AFreshSectionSavesToTheMusicFolderWrittenWithATilde) {
    EXPECT_EQ(section->locationNote().getText(), "Saves to ~/Music/Quavermint");
    EXPECT_EQ(section->getDesiredHeight(), 44);
    // The folder is never created, so the file check fails and the earlier text must stay.
    state.recordingFolder = juce::File(juce::String(home.path().string())).getChildFile("missing");
    refresh();
    EXPECT_EQ(section->locationNote().getText(), "Saves to ~/Music/Quavermint") << "a missing folder keeps the text";
}

TEST_F(RecordSectionTest, AnExistingFolderIsNamedOnceTheDiskAnswered) {
    const auto folder = juce::File(juce::String(home.path().string())).getChildFile("Takes");
    ASSERT_TRUE(folder.createDirectory());
    state.recordingFolder = folder;
    refresh();
    EXPECT_EQ(section->locationNote().getText(), "Saves to ~/Takes");
    // A note in the state takes precedence over the folder's own text, although that folder still
    // exists.
    state.saveLocationNote = "Saved to ~/Documents: the folder was not writable";
    refresh();
    EXPECT_EQ(section->locationNote().getText(), "Saved to ~/Documents: the folder was not writable");
}

// Heights of the idle and recording faces; each row says which face.
struct HeightCase {
    const char* why;
    bool recording;
    // Only looked at when lastTakeNamed is set; it decides between a file really written and a
    // path with nothing behind it.
    bool lastTakeExists;
    bool lastTakeNamed;
    bool silent;
    // An empty text means there is no note.
    const char* note;
    int height;
};

// WithParamInterface adds the parameter to the existing fixture. TestWithParam would bring in
// testing::Test a second time beside the one RecordSectionTest already has.
class RecordSectionHeights : public RecordSectionTest, public testing::WithParamInterface<HeightCase> {};

TEST_P(RecordSectionHeights, AskForRoomForWhatShows) {
    const auto& c = GetParam();
    state.recording = c.recording;
    state.lastTakeSilent = c.silent;
    state.saveLocationNote = c.note;
    if (c.lastTakeNamed) {
        state.lastRecordingFile = c.lastTakeExists ? writeTake("Take 1.wav")
                                                   : juce::File(juce::String(home.path().string())).getChildFile("gone.wav");
    }
    refresh();
    EXPECT_EQ(section->getDesiredHeight(), c.height) << c.why;
    // The height alone could be right while a row hangs over the end, so each visible child must
    // also end within it.
    for (auto* child : section->getChildren()) {
        if (child->isVisible()) {
            EXPECT_LE(child->getBottom(), c.height) << c.why << ": " << child->getName();
            EXPECT_GE(child->getHeight(), 0) << c.why;
        }
    }
}

// The heights add up by rows. Idle takes 44, and a take on disk makes it 56. The silent warning
// adds 54 to either: 44 + 54 = 98 and 56 + 54 = 110. A note under the take adds 14, giving 70. The
// recording face is 60 whatever the last take was, because it shows none of those rows.
INSTANTIATE_TEST_SUITE_P(Faces, RecordSectionHeights, testing::Values(
    HeightCase{"idle, nothing recorded yet", false, false, false, false, "", 44},
    HeightCase{"the last take is on disk", false, true, true, false, "", 56},
    HeightCase{"the last take's file is gone", false, false, true, false, "", 44},
    HeightCase{"a silent take that was saved", false, true, true, true, "", 110},
    HeightCase{"a silent take whose file is gone", false, false, true, true, "", 98},
    HeightCase{"a take saved elsewhere: the note gets a row under the take", false, true, true, false,
               "Saved to ~/Documents", 70},
    HeightCase{"recording", true, false, false, false, "", 60},
    HeightCase{"recording hides the silent warning", true, true, true, true, "", 60}));

TEST_F(RecordSectionTest, TheHotKeyHintSitsInTheButtonsRightEndOnlyWhileIdleAndBound) {
    refresh();
    EXPECT_FALSE(section->hint().isVisible()) << "no hot key bound";
    state.hotkeyModifiers = 6;
    state.hotkeyKey = 'R';
    refresh();
    ASSERT_TRUE(section->hint().isVisible());
    EXPECT_EQ(section->hint().getText(), "Ctrl+Alt+R");
    // The hint's slot is the last 80 pixels of the button, inset by 6 on both sides: x = 202 and a
    // width of 68. At 18 high and 2 below the button's top it is centred in the button's 22.
    EXPECT_EQ(section->hint().getBounds(), juce::Rectangle<int>(276 - 80 + 6, 4, 68, 18)) << "the name and 22 around it";
    EXPECT_EQ(section->recordButton().getBounds(), juce::Rectangle<int>(0, 2, 276, 22));
    state.recording = true;
    refresh();
    EXPECT_FALSE(section->hint().isVisible());
}

TEST_F(RecordSectionTest, RecordingShowsTimeSizeMeterAndTwoButtons) {
    state.recording = true;
    // The fraction is cut off, not rounded: 4503 s = 75 * 60 + 3. Minutes run on past 59 instead
    // of turning into hours.
    state.elapsedSeconds = 4503.9;
    state.fileSizeBytes = 1'048'577;
    refresh();
    EXPECT_EQ(section->recordButton().getButtonText(), "Stop");
    EXPECT_EQ(section->elapsed().getText(), "75:03");
    EXPECT_EQ(section->size().getText(), "1.0 MB");
    EXPECT_TRUE(section->badge().isVisible());
    EXPECT_TRUE(section->levelMeter().isActive());
    EXPECT_EQ(section->badge().getBounds(), juce::Rectangle<int>(0, 0, 32, 22));
    EXPECT_EQ(section->size().getBounds(), juce::Rectangle<int>(76, 0, 60, 22));
    // The meter takes what the row has left: the size ends at 136, a gap of 6 follows, and 142 +
    // 134 = 276. The two buttons below are 84 wide, also 6 apart, and end at the same right edge.
    EXPECT_EQ(section->levelMeter().getBounds(), juce::Rectangle<int>(142, 8, 134, 6));
    EXPECT_EQ(section->recordButton().getBounds(), juce::Rectangle<int>(192, 26, 84, 28));
    EXPECT_EQ(section->discard().getBounds(), juce::Rectangle<int>(102, 26, 84, 28));

    // Going back to idle must stop the meter as well as hide it.
    state.recording = false;
    refresh();
    EXPECT_FALSE(section->levelMeter().isActive());
    EXPECT_FALSE(section->levelMeter().isVisible());
    EXPECT_EQ(section->recordButton().getButtonText(), "Record to File");
}

TEST_F(RecordSectionTest, ButtonsFollowTheLastStateSeen) {
    refresh();
    click(section->recordButton());
    click(section->discard());
    state.recording = true;
    refresh();
    click(section->recordButton());
    // Still reported after the stop, because the section has seen no newer state: the callbacks
    // only log, and the face changes at the next refresh.
    click(section->discard());
    EXPECT_EQ(calls, (std::vector<std::string>{"start", "stop", "discard"})) << "discard does nothing while idle";
}

TEST_F(RecordSectionTest, TheLastTakeIsNamedAndShownOnlyWhileItsFileExists) {
    const auto take = writeTake("Quavermint 2026-12-16 at 18.00.00.wav");
    state.lastRecordingFile = take;
    refresh();
    ASSERT_TRUE(section->lastTakeName().isVisible());
    EXPECT_EQ(section->lastTakeName().getText(), "Quavermint 2026-12-16 at 18.00.00.wav");
    EXPECT_EQ(section->lastTakeName().getBounds(), juce::Rectangle<int>(0, 28, 176, 20));
    EXPECT_EQ(section->reveal().getBounds(), juce::Rectangle<int>(176, 28, 100, 20));
    // One refresh gives one notice: the posted check finds the file and the height goes from 44 to
    // 56.
    EXPECT_EQ(layoutChanges, 1) << "the file check changed the height";
    click(section->reveal());
    ASSERT_EQ(revealed.size(), 1u);
    EXPECT_EQ(revealed[0], take);

    ASSERT_TRUE(take.deleteFile());
    // No refresh has run since the deletion, so the button is still there. The click has to check
    // the disk again instead of relying on the earlier answer.
    click(section->reveal());
    EXPECT_EQ(revealed.size(), 1u) << "a file gone since does nothing";
    refresh();
    EXPECT_FALSE(section->lastTakeName().isVisible());
    EXPECT_EQ(section->getDesiredHeight(), 44);
}

TEST_F(RecordSectionTest, ASilentTakeWarnsWithItsPeak) {
    state.lastTakeSilent = true;
    refresh();
    // The test sets no peak, so the text shows the value a new AppState starts with.
    EXPECT_EQ(section->silentHeadline().getText(), "No audio in that take (peak -144.0 dBFS)");
    EXPECT_EQ(section->silentHeadline().getBounds(), juce::Rectangle<int>(0, 47, 276, 17));
    EXPECT_EQ(section->silentDetail().getBounds(), juce::Rectangle<int>(0, 64, 276, 30));
}

TEST_F(RecordSectionTest, FacesDrawTheirButtons) {
    state.hotkeyModifiers = 6;
    state.hotkeyKey = 'R';
    refresh();
    const auto idle = snapshotOnPanel(*section);
    keepSnapshot(idle, "record-section-idle");
    // x = 20 is inside the button but left of its centred text. Grey has no saturation, so the 0.9
    // factor leaves this colour as it is.
    EXPECT_TRUE(near(pixel(idle, 20, 13), juce::Colour(0xff2a2a2a).withMultipliedSaturation(0.9f), 12)) << "the dark record button";

    state.recording = true;
    state.elapsedSeconds = 65;
    state.fileSizeBytes = 5'000'000;
    refresh();
    const auto recording = snapshotOnPanel(*section);
    keepSnapshot(recording, "record-section-recording");
    // JUCE's V4 buttons draw their colour at 0.9 of its saturation.
    const auto red = juce::Colour(0xfff44336).withMultipliedSaturation(0.9f);
    // Both probes lie 10 pixels in from a button's right edge, clear of the label, and halfway
    // down: the buttons span y = 26 to 54. Stop ends at 276 and Discard at 186.
    EXPECT_TRUE(near(pixel(recording, 276 - 10, 40), red, 12)) << "Stop is red";
    EXPECT_TRUE(near(pixel(recording, 276 - 90 - 10, 40), red, 12)) << "Discard is red";
    // The meter starts at x = 142 and y = 8, so this is just inside its left end. No level has
    // been fed to it, so the bare track shows there.
    EXPECT_TRUE(near(pixel(recording, 145, 11), juce::Colour(0xff333333), 12)) << "the meter's track";
}

} // namespace
} // namespace quavermint::test
