// The XDND source's protocol against a fake X server: target lookup through the window chain,
// Enter/Position/Status/Leave/Drop/Finished, the data requests, Escape, timeouts and the verdict.
#include "app/vst/dragout/XdndDragSource.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quavermint::xdnd {
namespace {

constexpr WindowId kRoot = 1;
constexpr WindowId kSource = 2;

// One window of the fake screen; the list of these stands in for the server's window tree through
// the parent ids.
struct FakeWindow {
    WindowId id;
    WindowId parent;
    int x, y, width, height; // on screen
    // The XDND version the window declares; empty for a window that is not aware.
    std::optional<long> version;
};

struct SentMessage {
    WindowId to;
    AtomId type;
    MessageData data;
};

// One reply to a data request: bytes or a list of atoms, depending on how it was answered.
struct Answer {
    WindowId requestor;
    AtomId type; // 0: refused
    std::string bytes;
    std::vector<AtomId> atoms;
};

// Plays the X server for a DragSource. It answers window lookups from the windows list and records
// outgoing messages and data replies in order, so a test can set the scene, call the source and
// read what it did without any display.
class FakeTransport final : public Transport {
public:
    FakeTransport() {
        // All different, and apart from the 0, 4, 998 and 999 used elsewhere here, so a mixed-up
        // atom shows in a comparison.
        atoms_ = {101, 102, 103, 104, 105, 106, 107, 108, 109, 110};
    }
    const Atoms& atoms() const override { return atoms_; }
    WindowId sourceWindow() const override { return kSource; }
    WindowId rootWindow() const override { return kRoot; }

    // Looks one level down, so the source has to call it again for each window of a chain: at 600,
    // 200 the root gives 10, 10 gives 11 and 11 gives nothing. The right and bottom edges do not
    // belong to a window.
    std::optional<WindowId> childAt(WindowId parent, int x, int y) override {
        std::optional<WindowId> top; // later windows lie above earlier ones
        for (const FakeWindow& w : windows) {
            if (w.parent == parent && x >= w.x && x < w.x + w.width && y >= w.y && y < w.y + w.height) {
                top = w.id;
            }
        }
        return top;
    }
    std::optional<long> awareVersion(WindowId window) override {
        for (const FakeWindow& w : windows) {
            if (w.id == window) {
                return w.version;
            }
        }
        // An unknown window reads the same as one that is not aware.
        return std::nullopt;
    }
    void sendMessage(WindowId to, AtomId type, const MessageData& data) override { sent.push_back({to, type, data}); }
    bool ownSelection() override {
        // With grantSelection off this acts like a server that gives the selection to someone
        // else.
        owned = grantSelection;
        return owned;
    }
    void releaseSelection() override { owned = false; }
    void answerWithBytes(const DataRequest& r, AtomId type, const std::string& bytes) override {
        answers.push_back({r.requestor, type, bytes, {}});
    }
    void answerWithAtoms(const DataRequest& r, const std::vector<AtomId>& list) override {
        answers.push_back({r.requestor, 4 /* ATOM */, {}, list});
    }
    void refuse(const DataRequest& r) override { answers.push_back({r.requestor, 0, {}, {}}); }

    std::vector<AtomId> sentTypes() const {
        std::vector<AtomId> types;
        for (const SentMessage& m : sent) {
            types.push_back(m.type);
        }
        return types;
    }

    Atoms atoms_;
    std::vector<FakeWindow> windows;
    std::vector<SentMessage> sent;
    std::vector<Answer> answers;
    bool grantSelection = true;
    bool owned = false;
};

using Clock = DragSource::Clock;

class XdndDragSourceTest : public testing::Test {
protected:
    // The frame is a little taller than the client: from y 100 to 119 the pointer is on the frame
    // alone, from 120 on it is over the client too.
    XdndDragSourceTest() {
        // A window manager's frame (not aware) holding the client window that declares XDND.
        fake.windows = {{10, kRoot, 500, 100, 400, 300, std::nullopt}, {11, 10, 500, 120, 400, 280, 5L}};
    }

    void start() { ASSERT_TRUE(source.start()); }
    // Times are offsets from t0 handed in by the test, so timeouts are reached without waiting. A
    // call with down set to false is the release of the button.
    void move(int x, int y, bool down = true, Clock::duration after = {}) { source.pointerMoved({x, y, down}, t0 + after); }
    // The first value names the window that answers and the second carries the accept flag in its
    // lowest bit.
    void status(WindowId from, bool accept, Clock::duration after = {}) {
        source.messageReceived(fake.atoms_.status, {static_cast<long>(from), accept ? 1L : 0L, 0, 0, 0}, t0 + after);
    }
    void finished(WindowId from, bool accepted, Clock::duration after = {}) {
        source.messageReceived(fake.atoms_.finished, {static_cast<long>(from), accepted ? 1L : 0L, 0, 0, 0},
                               t0 + after);
    }
    // Takes a pointer to a member, so tests name an atom by its role and not by its number.
    AtomId atom(AtomId Atoms::*member) const { return fake.atoms_.*member; }

    FakeTransport fake;
    // Collects the verdicts, so a test can tell none from one and one from two.
    std::vector<bool> ends;
    // Declared after fake and ends because it uses both; members are destroyed in reverse order,
    // so it goes first and can still send its Leave.
    DragSource source{fake, "file:///tmp/Take%201.wav\r\n", [this](bool accepted) { ends.push_back(accepted); }};
    Clock::time_point t0 = Clock::now();
};

// The full course of a successful drag: Enter and Position on the first move, the target's status,
// the drop on release, the data request, and the verdict once Finished arrives.
TEST_F(XdndDragSourceTest, AcceptedDropHandsOverTheUriListAndReportsTrue) {
    start();
    EXPECT_TRUE(fake.owned);
    move(600, 200);
    ASSERT_EQ(fake.sent.size(), 2u);
    const SentMessage& enter = fake.sent[0];
    EXPECT_EQ(enter.to, 11u);
    EXPECT_EQ(enter.type, atom(&Atoms::enter));
    // The top byte of the second value holds the protocol version. Its lowest bit stays clear
    // because the single type fits into the message itself.
    EXPECT_EQ(enter.data, (MessageData{static_cast<long>(kSource), 5L << 24, static_cast<long>(atom(&Atoms::uriList)), 0, 0}));
    const SentMessage& position = fake.sent[1];
    EXPECT_EQ(position.type, atom(&Atoms::position));
    // Both coordinates share one value, x in the upper and y in the lower 16 bits.
    EXPECT_EQ(position.data[2], (600L << 16) | 200L);
    EXPECT_EQ(position.data[4], static_cast<long>(atom(&Atoms::actionCopy)));

    status(11, true);
    move(600, 200, false);
    EXPECT_EQ(fake.sent.back().type, atom(&Atoms::drop));
    // The drop alone is no verdict; the target still has to fetch the data and report back.
    EXPECT_TRUE(ends.empty());

    source.selectionRequested({77, atom(&Atoms::selection), atom(&Atoms::uriList), 55, 0});
    ASSERT_EQ(fake.answers.size(), 1u);
    EXPECT_EQ(fake.answers[0].type, atom(&Atoms::uriList));
    EXPECT_EQ(fake.answers[0].bytes, "file:///tmp/Take%201.wav\r\n");

    finished(11, true);
    EXPECT_EQ(ends, std::vector<bool>{true});
    // The selection is held until the verdict, since the target reads the list from it after the
    // drop.
    EXPECT_FALSE(fake.owned);
    EXPECT_TRUE(source.ended());
}

// How each way of ending a drag over the client window is reported, and what the target is sent.
struct EndCase {
    const char* name;
    long version;
    bool accept;
    std::optional<bool> finishedFlag; // a Finished after the drop, with this flag
    bool expected;
    const char* lastMessage; // "drop" or "leave"
};

class XdndDragEnds : public XdndDragSourceTest, public testing::WithParamInterface<EndCase> {};

// Runs the same move, status and release for each row. A refusing status turns the release into a
// Leave with an immediate false, while an accepted one sends the drop and waits for Finished.
TEST_P(XdndDragEnds, ReportTheTargetsVerdict) {
    const EndCase& c = GetParam();
    fake.windows[1].version = c.version;
    start();
    move(600, 200);
    status(11, c.accept);
    move(600, 200, false);
    const AtomId last = std::string(c.lastMessage) == "drop" ? atom(&Atoms::drop) : atom(&Atoms::leave);
    EXPECT_EQ(fake.sent.back().type, last);
    if (c.finishedFlag) {
        finished(11, *c.finishedFlag);
    }
    EXPECT_EQ(ends, std::vector<bool>{c.expected});
    // Enter announces the lower of the target's version and 5.
    EXPECT_EQ(fake.sent[0].data[1] >> 24, std::min(c.version, 5L));
}

// The accepted flag in Finished came with version 5. A version 4 target that leaves it at zero
// therefore still counts as a success, while the same zero from a version 5 target is a failure.
INSTANTIATE_TEST_SUITE_P(Cases, XdndDragEnds,
                         testing::Values(EndCase{"Accepted", 5, true, true, true, "drop"},
                                         EndCase{"RefusedStatus", 5, false, std::nullopt, false, "leave"},
                                         EndCase{"FinishedNotAccepted", 5, true, false, false, "drop"},
                                         EndCase{"OlderTargetFinishedCounts", 4, true, false, true, "drop"},
                                         EndCase{"VersionThree", 3, true, true, true, "drop"}),
                         [](const testing::TestParamInfo<EndCase>& testCase) { return std::string(testCase.param.name); });

// The point 50, 50 lies outside the frame, so the lookup finds no window below the root.
TEST_F(XdndDragSourceTest, ReleaseOverNoTargetSendsNothingAndReportsFalse) {
    start();
    move(50, 50);
    move(50, 50, false);
    EXPECT_TRUE(fake.sent.empty());
    EXPECT_EQ(ends, std::vector<bool>{false});
    EXPECT_FALSE(fake.owned);
}

TEST_F(XdndDragSourceTest, EscapeLeavesTheTargetAndReportsFalse) {
    start();
    move(600, 200);
    status(11, true);
    source.cancel();
    EXPECT_EQ(fake.sent.back().type, atom(&Atoms::leave));
    EXPECT_EQ(fake.sent.back().to, 11u);
    EXPECT_EQ(ends, std::vector<bool>{false});
    // Nothing more happens afterwards, and the verdict is not given twice.
    move(600, 200, false);
    source.cancel();
    EXPECT_EQ(ends.size(), 1u);
}

// A drop that has been sent cannot be taken back, so cancel() changes nothing here and the verdict
// is left to Finished.
TEST_F(XdndDragSourceTest, EscapeAfterTheDropWaitsForTheTarget) {
    start();
    move(600, 200);
    status(11, true);
    move(600, 200, false);
    source.cancel();
    EXPECT_TRUE(ends.empty());
    finished(11, true);
    EXPECT_EQ(ends, std::vector<bool>{true});
}

TEST_F(XdndDragSourceTest, TheOutermostAwareWindowOfTheChainIsTheTarget) {
    // Not aware, too old, then aware: the lookup passes the first two and stops at the third,
    // although a window inside it is aware too.
    fake.windows = {{20, kRoot, 0, 0, 300, 300, std::nullopt},
                    {21, 20, 0, 0, 300, 300, 2L},
                    {22, 21, 0, 0, 300, 300, 4L},
                    {23, 22, 0, 0, 300, 300, 5L}};
    start();
    move(10, 10);
    ASSERT_FALSE(fake.sent.empty());
    EXPECT_EQ(fake.sent[0].to, 22u);
    // The target's own version 4 is announced, not the 5 of the window inside it.
    EXPECT_EQ(fake.sent[0].data[1] >> 24, 4);
}

// The old target must get its Leave before the new one gets its Enter, and each message must go to
// its own window.
TEST_F(XdndDragSourceTest, MovingToAnotherTargetLeavesTheFirst) {
    fake.windows.push_back({30, kRoot, 0, 0, 100, 100, 5L});
    start();
    move(600, 200);
    status(11, true);
    move(50, 50);
    const std::vector<AtomId> expected{atom(&Atoms::enter), atom(&Atoms::position), atom(&Atoms::leave),
                                       atom(&Atoms::enter), atom(&Atoms::position)};
    EXPECT_EQ(fake.sentTypes(), expected);
    EXPECT_EQ(fake.sent[2].to, 11u);
    EXPECT_EQ(fake.sent[3].to, 30u);
}

// While a Position is unanswered, later moves just replace the one to be sent next: 610, 210 is
// never sent, and 620, 220 goes out when the status arrives. A refusing status frees the way as
// well as an accepting one.
TEST_F(XdndDragSourceTest, OnePositionAtATimeAndTheLatestGoesNext) {
    start();
    move(600, 200);
    move(610, 210);
    move(620, 220);
    EXPECT_EQ(fake.sent.size(), 2u); // Enter and the first Position
    status(11, false);
    ASSERT_EQ(fake.sent.size(), 3u);
    EXPECT_EQ(fake.sent[2].data[2], (620L << 16) | 220L);
    status(11, true);
    move(620, 220); // not moved: nothing to tell
    EXPECT_EQ(fake.sent.size(), 3u);
}

// Without an answer the source cannot know whether to drop or to leave, so the release is
// remembered and acted on when the status comes.
TEST_F(XdndDragSourceTest, AReleaseWaitsForThePendingStatus) {
    start();
    move(600, 200);
    move(600, 200, false);
    EXPECT_TRUE(ends.empty());
    status(11, true);
    EXPECT_EQ(fake.sent.back().type, atom(&Atoms::drop));
    finished(11, true);
    EXPECT_EQ(ends, std::vector<bool>{true});
}

// The first answer is for 600, 200 and does not count for the release at 640, 240. The source
// first sends that last position, although the button is already up, and the second answer
// decides.
TEST_F(XdndDragSourceTest, TheDropWaitsUntilTheTargetHasSeenTheLastPosition) {
    start();
    move(600, 200);
    move(640, 240, false); // moved and released while the first answer is pending
    status(11, true);
    EXPECT_EQ(fake.sent.back().type, atom(&Atoms::position));
    EXPECT_EQ(fake.sent.back().data[2], (640L << 16) | 240L);
    status(11, false); // the target refuses at the new place
    EXPECT_EQ(fake.sent.back().type, atom(&Atoms::leave));
    EXPECT_EQ(ends, std::vector<bool>{false});
}

// The wait is counted from the Position sent at t0. One millisecond before the limit nothing
// happens; at the limit itself the drag ends with a Leave.
TEST_F(XdndDragSourceTest, ASilentTargetEndsTheDragAfterItsTimeouts) {
    start();
    move(600, 200);
    move(600, 200, false);
    source.checkTimeouts(t0 + DragSource::kStatusTimeout - std::chrono::milliseconds(1));
    EXPECT_TRUE(ends.empty());
    source.checkTimeouts(t0 + DragSource::kStatusTimeout);
    EXPECT_EQ(fake.sent.back().type, atom(&Atoms::leave));
    EXPECT_EQ(ends, std::vector<bool>{false});
}

// The finish timeout counts from the drop, here one second after t0, and not from the start of the
// drag.
TEST_F(XdndDragSourceTest, ADropWithoutFinishedEndsAsNotAccepted) {
    start();
    move(600, 200);
    status(11, true);
    move(600, 200, false, std::chrono::seconds(1));
    source.checkTimeouts(t0 + std::chrono::seconds(1) + DragSource::kFinishTimeout - std::chrono::milliseconds(1));
    EXPECT_TRUE(ends.empty());
    source.checkTimeouts(t0 + std::chrono::seconds(1) + DragSource::kFinishTimeout);
    EXPECT_EQ(ends, std::vector<bool>{false});
}

TEST_F(XdndDragSourceTest, AnswersFromOtherWindowsAreIgnored) {
    start();
    move(600, 200);
    status(99, true); // not the target
    move(600, 200, false);
    EXPECT_TRUE(ends.empty()); // still waiting for the target's own answer
    status(11, false);
    // Comes after the verdict and from the wrong window; it must not add a second one.
    finished(99, true);
    EXPECT_EQ(ends, std::vector<bool>{false});
}

// Request 70 asks for the list of types and gets it. Request 71 asks for a type that is not
// offered, and 72 asks for the right type through another selection; both must be refused and not
// left without an answer.
TEST_F(XdndDragSourceTest, DataRequestsAreAnsweredOnlyForTheUriListAndItsTargets) {
    start();
    const AtomId selection = atom(&Atoms::selection);
    source.selectionRequested({70, selection, atom(&Atoms::targets), 1, 0});
    source.selectionRequested({71, selection, 999 /* UTF8_STRING, say */, 1, 0});
    source.selectionRequested({72, 998 /* PRIMARY */, atom(&Atoms::uriList), 1, 0});
    ASSERT_EQ(fake.answers.size(), 3u);
    EXPECT_EQ(fake.answers[0].atoms, (std::vector<AtomId>{atom(&Atoms::targets), atom(&Atoms::uriList)}));
    EXPECT_EQ(fake.answers[1].type, 0u);
    EXPECT_EQ(fake.answers[2].type, 0u);
}

// The caller learns of the failure from start() returning false. The callback stays silent, and
// later moves and cancels do nothing.
TEST_F(XdndDragSourceTest, ARefusedSelectionStartsNothing) {
    fake.grantSelection = false;
    EXPECT_FALSE(source.start());
    move(600, 200, false);
    source.cancel();
    EXPECT_TRUE(fake.sent.empty());
    EXPECT_TRUE(ends.empty());
}

// The block ends the source's life in the middle of a drag. Its destructor sends the Leave, so the
// target is not left waiting, and gives up the selection, but it does not call the callback, whose
// owner may be going away as well.
TEST_F(XdndDragSourceTest, ADragDroppedByItsOwnerLeavesTheTargetWithoutAVerdict) {
    {
        DragSource dropped{fake, "x", [this](bool accepted) { ends.push_back(accepted); }};
        ASSERT_TRUE(dropped.start());
        dropped.pointerMoved({600, 200, true}, t0);
    }
    EXPECT_EQ(fake.sent.back().type, atom(&Atoms::leave));
    EXPECT_FALSE(fake.owned);
    EXPECT_TRUE(ends.empty());
}

} // namespace
} // namespace quavermint::xdnd
