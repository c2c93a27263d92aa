// The capture button's logic: capture mode, what each key press becomes, and the rejections' timing
// on a manual clock.
#include "app/tray/desktop/HotkeyCaptureState.h"
#include "app/tray/desktop/HotkeyChord.h"
#include "platform/os/ManualExecutor.h"

#include "support/CaseName.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace quavermint::hotkey {
namespace {

using namespace std::chrono_literals;
using Key = HotkeyCaptureState::KeyInput;

// Exercises the capture logic by itself, with plain key inputs instead of JUCE events and a clock
// that moves only when told to. A click or enterCaptureMode starts listening; a key press then
// records a chord, clears it, cancels or shows a rejection that a timer takes back. The two
// callbacks write to vectors, so a test can check that nothing was reported as well as what was.
// The starting binding is the default chord, so an unchanged label reads Ctrl+Alt+R.
class CaptureButton : public testing::Test {
protected:
    os::ManualExecutor timers;
    HotkeyCaptureState state{timers};
    std::vector<std::pair<unsigned, int>> chords;
    std::vector<bool> modes;

    void SetUp() override {
        state.onChordChanged = [this](unsigned mods, int key) { chords.emplace_back(mods, key); };
        state.onCaptureModeChanged = [this](bool on) { modes.push_back(on); };
        state.setDisplayedBinding(kDefaultModifiers, kDefaultKey);
    }
};

TEST_F(CaptureButton, ShowsTheChordOrNone) {
    EXPECT_EQ(state.text(), "Ctrl+Alt+R");
    state.setDisplayedBinding(0, 0);
    EXPECT_EQ(state.text(), "None \u00b7 click to set");
}

TEST_F(CaptureButton, AClickListensAndASecondClickStopsWithoutAChange) {
    state.clicked();
    EXPECT_TRUE(state.capturing());
    EXPECT_EQ(state.text(), "Ctrl/Alt/Super + a key");
    // The same call toggles: while listening it cancels, which reports the mode change but no
    // chord.
    state.clicked();
    EXPECT_FALSE(state.capturing());
    EXPECT_EQ(state.text(), "Ctrl+Alt+R");
    EXPECT_EQ(modes, (std::vector<bool>{true, false}));
    EXPECT_TRUE(chords.empty());
}

TEST_F(CaptureButton, KeysAreOnlyTakenWhileListening) {
    EXPECT_FALSE(state.keyPressed({'K', kControl}));
    EXPECT_TRUE(chords.empty());
}

TEST_F(CaptureButton, RecordsAChordWithALetterRaisedToUpperCase) {
    state.clicked();
    // 'k' is 107 and is stored as 'K', 75; Super (8) and Alt (4) make the 12 expected below.
    EXPECT_TRUE(state.keyPressed({'k', kCommand | kOption}));
    EXPECT_EQ(chords, (std::vector<std::pair<unsigned, int>>{{12, 75}}));
    EXPECT_FALSE(state.capturing());
    EXPECT_EQ(state.text(), "Alt+Super+K");
    EXPECT_EQ(modes, (std::vector<bool>{true, false})) << "capture mode ends before the chord is reported";
}

TEST_F(CaptureButton, DisplayedBindingChangesWaitUntilCaptureModeEnds) {
    state.clicked();
    // The new binding is kept but not shown yet, as it would overwrite the prompt while the user
    // is choosing a key.
    state.setDisplayedBinding(kControl, 'X');
    EXPECT_EQ(state.text(), HotkeyCaptureState::promptText());
    // The third field marks Escape. It leaves capture mode, and the label then shows the binding
    // that arrived meanwhile, not the one from before the click.
    state.keyPressed({0, 0, true});
    EXPECT_EQ(state.text(), "Ctrl+X");
}

struct RejectionCase {
    const char* why;
    Key key;
    const char* shown;
};

// The fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class Rejection : public CaptureButton, public testing::WithParamInterface<RejectionCase> {};

TEST_P(Rejection, ShowsWhyFor1200msAndKeepsListening) {
    const RejectionCase& c = GetParam();
    state.clicked();
    EXPECT_TRUE(state.keyPressed(c.key));
    EXPECT_EQ(state.text(), c.shown) << c.why;
    EXPECT_TRUE(state.capturing());
    timers.advance(1199ms);
    EXPECT_EQ(state.text(), c.shown) << "still shown just before 1200 ms";
    timers.advance(1ms);
    EXPECT_EQ(state.text(), HotkeyCaptureState::promptText()) << "the prompt again at 1200 ms";
    EXPECT_TRUE(chords.empty());
    // A single true means the rejection neither ended capture mode nor started it again.
    EXPECT_EQ(modes, (std::vector<bool>{true}));
}

// Each case breaks one rule only: the first two have a good key without Ctrl, Alt or Super, the
// last two have such a modifier with a key that is no letter or digit.
INSTANTIATE_TEST_SUITE_P(Cases, Rejection, testing::Values(
    RejectionCase{"shift alone is not enough", {'A', kShift}, "Add Ctrl, Alt or Super"},
    RejectionCase{"no modifier at all", {'A', 0}, "Add Ctrl, Alt or Super"},
    RejectionCase{"a minus sign", {'-', kCommand}, "Letters and numbers only"},
    RejectionCase{"a function key's code", {0x10000 + 1, kControl}, "Letters and numbers only"}),
    test::caseName<RejectionCase>);

TEST_F(CaptureButton, ARejectionEndingAfterCaptureModeShowsTheLabel) {
    state.clicked();
    state.keyPressed({'A', kShift});
    // Capture mode ends while the rejection is still on show, with its timer pending. The label
    // returns at once, and the timer must not put the prompt back when it fires.
    state.focusLost();
    EXPECT_EQ(state.text(), "Ctrl+Alt+R");
    timers.advance(1200ms);
    EXPECT_EQ(state.text(), "Ctrl+Alt+R");
}

TEST_F(CaptureButton, ARejectionTimerAfterTheButtonWentDoesNothing) {
    auto button = std::make_unique<HotkeyCaptureState>(timers);
    button->clicked();
    button->keyPressed({'A', 0});
    button.reset();
    // The timer is not withdrawn when its owner is destroyed: the count of 1 shows that the
    // callback still runs, so it has to notice by itself that the state is gone.
    EXPECT_EQ(timers.advance(2s), 1u); // ran, and touched nothing
}

TEST_F(CaptureButton, DeleteClearsTheChord) {
    state.clicked();
    // The fourth field marks Delete. The label turns to None with no call to setDisplayedBinding,
    // so the state updates its own binding when it clears the chord.
    EXPECT_TRUE(state.keyPressed({0, 0, false, true}));
    EXPECT_EQ(chords, (std::vector<std::pair<unsigned, int>>{{0, 0}}));
    EXPECT_EQ(state.text(), "None \u00b7 click to set");
    EXPECT_EQ(modes, (std::vector<bool>{true, false}));
}

TEST_F(CaptureButton, EscapeAndLosingTheFocusLeaveTheChord) {
    state.clicked();
    state.keyPressed({0, 0, true});
    state.clicked();
    state.focusLost();
    state.focusLost(); // not listening: nothing more to report
    EXPECT_TRUE(chords.empty());
    EXPECT_EQ(modes, (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ(state.text(), "Ctrl+Alt+R");
}

TEST_F(CaptureButton, ExitReportsOnlyWhenItWasListening) {
    // Even with a refresh asked for, leaving a mode that was never entered reports nothing.
    state.exitCaptureMode(true);
    EXPECT_TRUE(modes.empty());
    state.enterCaptureMode();
    // With false the text stays as it was, so the prompt remains although listening has ended; a
    // caller that passes false has to bring the label up to date itself.
    state.exitCaptureMode(false);
    EXPECT_EQ(modes, (std::vector<bool>{true, false}));
    EXPECT_EQ(state.text(), HotkeyCaptureState::promptText()) << "no refresh asked";
}

} // namespace
} // namespace quavermint::hotkey
