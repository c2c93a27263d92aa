// The permission dialog's states, its button and its two delayed actions, on a manual clock.
#include "app/tray/desktop/PermissionDialogState.h"
#include "platform/os/ManualExecutor.h"

#include "support/CaseName.h"
#include "support/LogLineCapture.h"

#include <gtest/gtest.h>

namespace quavermint {
namespace {

using namespace std::chrono_literals;
using State = PermissionDialogState;

// Runs the permission dialog's logic without a window: each setter fills a view of status text,
// colour, button text and enabled flag, which the tests read back. Two setters also start a timer
// on the manual clock, a 15 second release for a check and a 1600 ms close for a grant. A later
// state cancels the first but not the second. The counters record which callbacks ran, and the log
// capture confirms the line written for a state.
class PermissionDialogStates : public testing::Test {
protected:
    test::LogLineCapture log;
    os::ManualExecutor timers;
    State state{timers};
    int closes = 0;
    int rechecks = 0;
    int reopens = 0;

    void SetUp() override { state.onCloseRequested = [this] { ++closes; }; }
    // The recheck action is handed over with each press, and the state decides whether to run it
    // or onQuitAndReopen.
    void pressRecheck() { state.recheckPressed([this] { ++rechecks; }); }
};

// The call is a plain function pointer, so the lambdas in the table cannot capture and get the
// state as their argument.
struct StateCase {
    const char* why;
    void (*call)(State&);
    const char* status;
    std::uint32_t colour;
    bool buttonsEnabled;
    const char* logLine;
};

class EachState : public PermissionDialogStates, public testing::WithParamInterface<StateCase> {};

TEST_P(EachState, ShowsItsTextColourAndButtons) {
    const StateCase& c = GetParam();
    c.call(state);
    EXPECT_EQ(state.view().status, c.status) << c.why;
    EXPECT_EQ(state.view().statusColour, c.colour) << c.why;
    EXPECT_EQ(state.view().actionButtonsEnabled, c.buttonsEnabled) << c.why;
    // No state in the table changes this text, as a single blocked result without a reopen handler
    // is not enough to offer a restart.
    EXPECT_EQ(state.view().recheckButtonText, "I've enabled it");
    EXPECT_EQ(log.count(c.logLine, spdlog::level::info), 1) << c.why;
}

// The buttons are off while something is under way or already done (checking, restarting, granted)
// and on when the user can try again. An empty reason gets a general text in the view and its own
// wording in the log.
INSTANTIATE_TEST_SUITE_P(Cases, EachState, testing::Values(
    StateCase{"checking", [](State& s) { s.setChecking(); }, "Checking, this takes a few seconds...",
              State::kGrey, false, "PermissionDialog: checking"},
    StateCase{"restarting", [](State& s) { s.setRestarting(); }, "Restarting Quavermint to apply it...",
              State::kOrange, false, "PermissionDialog: restarting to apply the permission"},
    StateCase{"inconclusive with a reason", [](State& s) { s.setInconclusive("The service did not answer."); },
              "The service did not answer.", State::kOrange, true,
              "PermissionDialog: inconclusive (The service did not answer.)"},
    StateCase{"inconclusive without a reason", [](State& s) { s.setInconclusive(""); },
              "Couldn't complete the check. Try again.", State::kOrange, true,
              "PermissionDialog: inconclusive (no reason given)"},
    StateCase{"still blocked", [](State& s) { s.setStillBlocked(); },
              "Still blocked - the capture still hears only silence.", State::kOrange, true, "PermissionDialog: still blocked"},
    StateCase{"granted", [](State& s) { s.setGranted(); }, "Working - Quavermint can record system audio.",
              State::kGreen, false, "PermissionDialog: granted"}), test::caseName<StateCase>);

TEST_F(PermissionDialogStates, StartsEmptyWithTheButtonsEnabled) {
    EXPECT_EQ(state.view().status, "");
    EXPECT_EQ(state.view().statusColour, State::kGrey);
    EXPECT_TRUE(state.view().actionButtonsEnabled);
}

TEST_F(PermissionDialogStates, ACheckLeftAloneIsReleasedAfter15Seconds) {
    state.setChecking();
    timers.advance(14999ms);
    EXPECT_EQ(state.view().status, "Checking, this takes a few seconds...");
    // The release falls due at exactly 15000 ms and leaves the dialog as an inconclusive check
    // would, with the buttons usable again.
    timers.advance(1ms);
    EXPECT_EQ(state.view().status, "Couldn't complete the check. Try again.");
    EXPECT_TRUE(state.view().actionButtonsEnabled);
    EXPECT_EQ(log.count("PermissionDialog: no probe result after 15s \u2014 releasing the UI", spdlog::level::warn), 1);
}

struct LaterCase {
    const char* why;
    void (*call)(State&);
};

class CheckFollowedBy : public PermissionDialogStates, public testing::WithParamInterface<LaterCase> {};

TEST_P(CheckFollowedBy, AnyLaterStateCancelsTheRelease) {
    const LaterCase& c = GetParam();
    state.setChecking();
    timers.advance(10s);
    c.call(state);
    const std::string shown = state.view().status;
    // This brings the clock to 20 s, past the first check's release at 15 s. A second check made
    // at 10 s has its own release due at 25 s, so that has not fired either.
    timers.advance(10s);
    EXPECT_EQ(state.view().status, shown) << c.why;
    EXPECT_FALSE(log.contains("releasing the UI")) << c.why;
}

INSTANTIATE_TEST_SUITE_P(Cases, CheckFollowedBy, testing::Values(
    LaterCase{"restarting", [](State& s) { s.setRestarting(); }},
    LaterCase{"inconclusive", [](State& s) { s.setInconclusive("x"); }},
    LaterCase{"still blocked", [](State& s) { s.setStillBlocked(); }},
    LaterCase{"a second check, which arms its own release", [](State& s) { s.setChecking(); }}),
    test::caseName<LaterCase>);

TEST_F(PermissionDialogStates, ASecondCheckIsReleased15SecondsAfterItself) {
    state.setChecking();
    timers.advance(10s);
    state.setChecking();
    // At 15 s the first check's release falls due but must not act, since a newer check is
    // running. The second one, started at 10 s, is released at 25 s.
    timers.advance(5s);
    EXPECT_EQ(state.view().status, "Checking, this takes a few seconds...");
    timers.advance(10s);
    EXPECT_EQ(state.view().status, "Couldn't complete the check. Try again.");
}

TEST_F(PermissionDialogStates, AGrantClosesAfter1600msWhateverCameSince) {
    state.setGranted();
    timers.advance(1599ms);
    EXPECT_EQ(closes, 0);
    // Unlike the release of a check, the close is not cancelled by a later state: it still comes 1
    // ms after this one.
    state.setInconclusive("late");
    timers.advance(1ms);
    EXPECT_EQ(closes, 1);
}

TEST_F(PermissionDialogStates, DelayedActionsOfAClosedDialogDoNothing) {
    auto dialog = std::make_unique<State>(timers);
    int closed = 0;
    dialog->onCloseRequested = [&] { ++closed; };
    dialog->setChecking();
    dialog->setGranted();
    dialog.reset();
    // Both callbacks, the close at 1.6 s and the release at 15 s, stay queued after the dialog is
    // destroyed and are counted as run. They have to find out that it is gone before they touch
    // it.
    EXPECT_EQ(timers.advance(20s), 2u);
    EXPECT_EQ(closed, 0);
    EXPECT_FALSE(log.contains("releasing the UI"));
}

TEST_F(PermissionDialogStates, TheSecondStillBlockedOffersQuitAndReopen) {
    // A restart is offered only when this handler is set and the result is the second still
    // blocked one.
    state.onQuitAndReopen = [this] { ++reopens; };
    state.setStillBlocked();
    EXPECT_EQ(state.view().recheckButtonText, "I've enabled it");
    // After one blocked result the button still means recheck.
    pressRecheck();
    EXPECT_EQ(rechecks, 1);

    state.setStillBlocked();
    EXPECT_EQ(state.view().status, "Still blocked. Quavermint needs a restart to pick it up.");
    EXPECT_EQ(state.view().recheckButtonText, "Quit & Reopen");
    pressRecheck();
    EXPECT_EQ(reopens, 1);
    // The same button now runs the reopen handler instead of the recheck, so this count stays at
    // 1.
    EXPECT_EQ(rechecks, 1);
    EXPECT_EQ(state.stillBlockedCount(), 2);
}

TEST_F(PermissionDialogStates, WithoutQuitAndReopenTheButtonKeepsRechecking) {
    // However often the result repeats, the text and the button stay the same when there is no way
    // to restart.
    state.setStillBlocked();
    state.setStillBlocked();
    state.setStillBlocked();
    EXPECT_EQ(state.view().status, "Still blocked - the capture still hears only silence.");
    EXPECT_EQ(state.view().recheckButtonText, "I've enabled it");
    pressRecheck();
    EXPECT_EQ(rechecks, 1);
}

TEST_F(PermissionDialogStates, EveryChangeAsksForARepaint) {
    int repaints = 0;
    state.onViewChanged = [&] { ++repaints; };
    state.setChecking();
    state.setStillBlocked();
    state.setGranted();
    // One repaint for each call, so a state that sets several view fields reports them together.
    EXPECT_EQ(repaints, 3);
}

} // namespace
} // namespace quavermint
