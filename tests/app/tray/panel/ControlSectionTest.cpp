/*
 * Checks the feedback protection switch and the two notes under it, in both directions. State
 * flows in through refresh(), which hands the AppState to the section under its lock; the tests
 * then read texts, visibility and bounds. Clicks flow out through onFeedbackProtectionChanged,
 * which the fixture collects in `changes`. Colours are probed on snapshots, so no display is
 * needed.
 */
#include "app/tray/panel/ControlSection.h"
#include "app/tray/panel/QuavermintLookAndFeel.h"
#include "PanelTestHarness.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <vector>

namespace quavermint::test {
namespace {

// Member order matters: DISPLAY is dealt with before JUCE's GUI starts, and `look` is built before
// the section that uses it, so it is destroyed after it.
class ControlSectionTest : public testing::Test {
protected:
    ScopedEnv noDisplay{"DISPLAY", nullptr};
    juce::ScopedJuceInitialiser_GUI juce;
    QuavermintLookAndFeel look;
    AppState state;
    ControlSection section;
    std::vector<bool> changes;

    void SetUp() override {
        section.setLookAndFeel(&look);
        section.setSize(276, 58);
        section.onFeedbackProtectionChanged = [this](bool on) { changes.push_back(on); };
    }
    // Detaches the look while both objects are still alive, so the section never holds a look that
    // is being destroyed.
    void TearDown() override { section.setLookAndFeel(nullptr); }

    void refresh() {
        const juce::ScopedLock hold(state.lock);
        section.updateFromState(state);
    }
};

TEST_F(ControlSectionTest, NotesStartVisibleSoANewSectionAsksFor58) {
    EXPECT_EQ(section.preferredHeight(), 58);
    EXPECT_TRUE(section.toggle().getToggleState());
}

// Two excluded processes read as the host and one helper. The full height is the 26 pixel switch,
// a gap of 2, then notes of 16 and 14: 26 + 2 + 16 + 14 = 58. With protection off only the
// switch's 26 remain.
TEST_F(ControlSectionTest, NotesShowWhatIsExcludedAndHideWhenNothingIs) {
    state.excludedPidCount = 2;
    state.excludedHost = "Live";
    refresh();
    EXPECT_EQ(section.excludeText().getText(), "Excluding Live and 1 helper");
    EXPECT_EQ(section.preferredHeight(), 58);
    EXPECT_EQ(section.toggle().getBounds(), juce::Rectangle<int>(0, 0, 276, 26));
    EXPECT_EQ(section.excludeText().getBounds(), juce::Rectangle<int>(0, 28, 276, 16));
    EXPECT_EQ(section.scopeText().getBounds(), juce::Rectangle<int>(0, 44, 276, 14));

    state.feedbackProtection = false;
    refresh();
    EXPECT_FALSE(section.excludeText().isVisible());
    EXPECT_FALSE(section.scopeText().isVisible());
    EXPECT_EQ(section.preferredHeight(), 26);
    EXPECT_FALSE(section.toggle().getToggleState());
    EXPECT_TRUE(changes.empty()) << "the state sets the switch without notifying";
}

TEST_F(ControlSectionTest, AConflictingToolChangesTheScopeNote) {
    state.conflictingTools = "Loopback";
    refresh();
    EXPECT_EQ(section.excludeText().getText(), "Excluding Loopback");
    // The text holds bytes outside ASCII, which a juce::String must be given through fromUTF8.
    EXPECT_EQ(section.scopeText().getText(),
              juce::String::fromUTF8("Loopback re-plays system audio \xe2\x80\x94 excluded to prevent a doubled recording."));
}

TEST_F(ControlSectionTest, TheSwitchReportsItsNewStateAndDrawsIt) {
    refresh();
    section.setSize(276, section.preferredHeight());
    auto on = snapshotOnPanel(section);
    // The 44 pixel track ends at the right edge, so it starts at x = 232. With the thumb on the
    // right, x = 237 shows bare track; y = 13 is the middle of the 26 pixel row.
    EXPECT_TRUE(near(pixel(on, 276 - 44 + 5, 13), juce::Colour(0xff0a84ff))) << "the track is blue when on";

    section.toggle().triggerClick();
    // triggerClick() only posts the click, so the callback has not run until the queue is drained.
    runPostedMessages();
    ASSERT_EQ(changes, std::vector<bool>{false});
    auto off = snapshotOnPanel(section);
    EXPECT_TRUE(near(pixel(off, 276 - 44 + 38, 13), juce::Colour(0xff555555))) << "grey track, thumb on the left";
    EXPECT_TRUE(near(pixel(off, 276 - 44 + 11, 13), juce::Colours::white));
}

} // namespace
} // namespace quavermint::test
