/*
 * Feeds an AppState into a StatusSection and reads back the texts, colours and bounds of its
 * labels. The tests change fields of the shared state and then call refresh, which hands the state
 * over under its lock; nothing shows in the section before that. The last two tests follow the
 * error line, whose length decides how tall the section wants to be.
 */
#include "app/tray/panel/StatusSection.h"
#include "PanelTestHarness.h"
#include "support/TempDir.h"
#include "support/layout/FaceLayoutCheck.h"

#include <gtest/gtest.h>

namespace quavermint::test {
namespace {

class StatusSectionTest : public testing::Test {
protected:
    // The order of these members matters: they are constructed from top to bottom, so the DISPLAY
    // override is in place before JUCE starts, and the section, a component, is built after JUCE
    // and destroyed before it.
    ScopedEnv noDisplay{"DISPLAY", nullptr};
    juce::ScopedJuceInitialiser_GUI juce;
    AppState state;
    StatusSection section;

    void SetUp() override { section.setSize(276, 120); }

    void refresh() {
        const juce::ScopedLock hold(state.lock);
        section.updateFromState(state);
    }
};

TEST_F(StatusSectionTest, FreshSectionShowsIdleAndDashes) {
    EXPECT_EQ(section.statusValue().getText(), "Idle");
    EXPECT_EQ(section.rateValue().getText(), juce::String::fromUTF8("\xe2\x80\x94"));
    EXPECT_EQ(section.framesValue().getText(), juce::String::fromUTF8("\xe2\x80\x94"));
    EXPECT_FALSE(section.errorLine().isVisible());
}

TEST_F(StatusSectionTest, ShowsTheServicesFiguresInTheirColours) {
    state.captureState = kCaptureStateCapturing;
    state.ringSampleRate = 48000;
    state.sampleRate = 44100;
    state.channels = 2;
    state.framesCaptured = 2'500'000;
    refresh();
    EXPECT_EQ(section.statusValue().getText(), "Capturing");
    EXPECT_EQ(section.statusValue().findColour(juce::Label::textColourId), juce::Colour(0xff0a84ff));
    // The text names both rates because they differ here: the ring's first, the device's in
    // brackets.
    EXPECT_EQ(section.rateValue().getText(), "48000 Hz  (device 44100)");
    EXPECT_EQ(section.channelsValue().getText(), "2");
    EXPECT_EQ(section.framesValue().getText(), "2.5M");

    state.captureState = kCaptureStateError;
    refresh();
    EXPECT_EQ(section.statusValue().getText(), "Error");
    EXPECT_EQ(section.statusValue().findColour(juce::Label::textColourId), juce::Colour(0xfff44336));
}

TEST_F(StatusSectionTest, RowsSplitTheWidthAndTheErrorGoesBelowThem) {
    // Each value takes the right half, 276 / 2 = 138. Rows are 22 high, so the frames value at 66
    // has three rows above it and ends at 88, six pixels above the error line.
    EXPECT_EQ(section.statusValue().getBounds(), juce::Rectangle<int>(138, 0, 138, 22));
    EXPECT_EQ(section.framesValue().getBounds(), juce::Rectangle<int>(138, 66, 138, 22));

    state.lastError = "Tap creation failed";
    refresh();
    ASSERT_TRUE(section.errorLine().isVisible());
    EXPECT_EQ(section.errorLine().getText(), "Tap creation failed");
    EXPECT_EQ(section.errorLine().getBounds(), juce::Rectangle<int>(0, 94, 276, 18));

    state.lastError = {};
    refresh();
    EXPECT_FALSE(section.errorLine().isVisible());
    EXPECT_EQ(section.errorLine().getText(), "Tap creation failed") << "an empty error keeps the old text, hidden";
}

// The service sends at most 127 bytes of error text: each of these shows whole, on as many lines as
// it takes, and the section grows for them.
TEST_F(StatusSectionTest, TheServicesErrorShowsWholeOnAsManyLinesAsItTakes) {
    struct ErrorCase {
        const char* why;
        const char* text;
        int height;
    };
    const ErrorCase cases[] = {
        {"one line", "Tap creation failed", 120},
        {"two lines, still inside the section's height", "Recording stopped: the microphone was disconnected. Your recording up to that point has been "
                      "saved.",
         120},
        {"the longest the service sends (127 bytes)",
         "Recording stopped: your audio output device changed and the recording could not follow it. Start a new "
         "recording to continue",
         94 + 3 * 11 + 2},
    };
    // The same section serves all cases, so each one also starts from the size and text left by
    // the one before. Short errors keep the height of 120; the longest needs 94 + 33 + 2 = 129.
    for (const auto& c : cases) {
        state.captureState = kCaptureStateError;
        state.lastError = c.text;
        refresh();
        EXPECT_EQ(section.preferredHeight(276), c.height) << c.why;
        // The section has to take the height it asked for before the layout check, or the longest
        // text would be judged in the previous case's space.
        section.setSize(276, section.preferredHeight(276));
        EXPECT_TRUE(faceFits(c.why, section));
    }
}

} // namespace
} // namespace quavermint::test
