// The source-unavailable notice and its clicks, over a D-Bus session bus the test starts itself with
// a notification server fixture on it: never the user's real bus.
#include "app/tray/desktop/TrayNotifier.h"

#include "support/CaseName.h"
#include "support/Eventually.h"
#include "support/FakeNotificationServer.h"
#include "support/LogLineCapture.h"
#include "support/PrivateSessionBus.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

namespace quavermint::traynotifier {
namespace {

using test::FakeNotificationServer;
using test::PrivateSessionBus;
using test::ScopedEnv;

// Collects the actions the notifier hands to its handler, from the notifier's thread.
class ActionInbox {
public:
    // The function keeps a pointer to this inbox, so the inbox has to outlive the notifier that
    // holds it.
    std::function<void(Action)> handler() {
        return [this](Action action) {
            std::lock_guard lock(mutex);
            actions.push_back(action);
            arrived.notify_all();
        };
    }
    // Hands out actions in order of arrival, one a call, and gives nullopt when none comes within
    // the deadline.
    std::optional<Action> next(std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex);
        // The condition also holds for actions that came before the call: with two arrived and one
        // taken, it returns the second at once.
        if (!arrived.wait_for(lock, deadline, [this] { return actions.size() > taken; })) {
            return std::nullopt;
        }
        return actions[taken++];
    }
    // Counts every action that has arrived, including those next() has already handed out.
    std::size_t count() {
        std::lock_guard lock(mutex);
        return actions.size();
    }

private:
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Action> actions;
    // Index of the next action to hand out. Nothing is erased from the list, which keeps count() a
    // total.
    std::size_t taken = 0;
};

// Gives each test its own bus, server and notifier, so notice ids start at 1 again. The order of
// the members matters: the bus comes before the variable that names it, and both come before the
// server and the notifier.
class SourceUnavailableNotice : public testing::Test {
protected:
    test::LogLineCapture log; // first: the notifier's thread logs until it is gone
    PrivateSessionBus bus;
    // Has to be set before the notifier connects, or the notices would go to the bus of the user
    // who runs the tests.
    ScopedEnv busAddress{"DBUS_SESSION_BUS_ADDRESS", bus.address().c_str()};
    FakeNotificationServer server{bus.address()};
    ActionInbox inbox;
    // Last, so that it is destroyed first: its thread calls into the inbox, which must still be
    // there.
    SourceUnavailableNotifier notifier;

    void SetUp() override { notifier.setActionHandler(inbox.handler()); }

    // Posts and waits until the server has shown it and the notifier has heard the answer.
    FakeNotificationServer::Notice postAndWait(const std::string& body, bool withActions) {
        // Read before posting because the log keeps the lines of earlier posts. For a second
        // notice the wait below is for the count to pass 1; merely looking for the word would
        // succeed at once.
        const int accepted = log.count("accepted");
        notifier.post("Quavermint can't reach your apps", body, withActions);
        auto notice = server.waitForNotice();
        EXPECT_TRUE(notice);
        // The server has the notice before the notifier has the reply with its id. Without this
        // wait, the next post could go out before there is an id to replace.
        EXPECT_TRUE(test::eventually([&] { return log.count("accepted") > accepted; }));
        // An empty notice lets the caller's comparisons fail normally instead of reading an empty
        // optional.
        return notice.value_or(FakeNotificationServer::Notice{});
    }
};

TEST_F(SourceUnavailableNotice, ASecondNoticeReplacesTheFirst) {
    const auto first = postAndWait("Podcast is not running", true);
    const auto second = postAndWait("Podcast and Radio are not running", true);

    EXPECT_EQ(first.replacesId, 0u);
    // A replacesId of 0 means a new notice; the server's first id is 1, so the second post has to
    // carry 1.
    EXPECT_EQ(second.replacesId, 1u) << "the second names the first's id";
    const auto shown = server.shown();
    ASSERT_EQ(shown.size(), 1u) << "two notices show as one";
    EXPECT_EQ(shown.begin()->second.body, "Podcast and Radio are not running");
    EXPECT_EQ(log.count("TrayNotifier: 'qm.source.unavailable' accepted (withActions=true)", spdlog::level::info), 2);
}

TEST_F(SourceUnavailableNotice, CarriesTheTwoButtonsOnlyWhenAsked) {
    const auto with = postAndWait("with", true);
    // The list is flat, a key followed by its label, so these six strings are three actions. The
    // label Open Quavermint occurs twice: for a click on the notice and for the button.
    EXPECT_EQ(with.actions, (std::vector<std::string>{"default", "Open Quavermint", "QM_USE_SYSTEM_AUDIO",
                                                      "Use system audio", "QM_OPEN_PANEL", "Open Quavermint"}));
    const auto without = postAndWait("without", false);
    EXPECT_EQ(without.actions, (std::vector<std::string>{"default", "Open Quavermint"}))
        << "only the click on the notice itself, which servers show as no button";
    EXPECT_EQ(without.title, "Quavermint can't reach your apps");
    EXPECT_EQ(log.count("(withActions=false)"), 1);
}

struct ClickCase {
    const char* why;
    const char* key;
    Action action;
};

// Runs each case on a fresh fixture, which is why the test can count on the notice having id 1.
class NoticeClick : public SourceUnavailableNotice, public testing::WithParamInterface<ClickCase> {};

TEST_P(NoticeClick, ArrivesAsItsAction) {
    const ClickCase& c = GetParam();
    postAndWait("Podcast is not running", true);
    server.invokeAction(1, c.key);
    // next() returns an optional, so a click that arrives as Action::None still differs from no
    // click at all, which would be nullopt.
    EXPECT_EQ(inbox.next(), c.action) << c.why;
}

INSTANTIATE_TEST_SUITE_P(Cases, NoticeClick, testing::Values(
    ClickCase{"the Use system audio button", "QM_USE_SYSTEM_AUDIO", Action::UseSystemAudio},
    ClickCase{"the Open Quavermint button", "QM_OPEN_PANEL", Action::OpenPanel},
    ClickCase{"the notice itself", "default", Action::None}), test::caseName<ClickCase>);

TEST_F(SourceUnavailableNotice, UnknownKeysAndOtherSendersAreIgnored) {
    postAndWait("Podcast is not running", true);

    // Another program on the bus claims a click on our notice's id: not the server that showed it.
    sd_bus* other = nullptr;
    // This makes a connection that is not yet set up: the address and the client role have to be
    // set before it is started.
    ASSERT_GE(sd_bus_new(&other), 0);
    sd_bus_set_address(other, bus.address().c_str());
    // Makes the connection register with the bus and get a unique name of its own, so its signals
    // carry a different sender from the server's.
    sd_bus_set_bus_client(other, 1);
    ASSERT_GE(sd_bus_start(other), 0);
    // The signature us stands for an unsigned 32-bit id and a string key, the same arguments a
    // real click carries.
    ASSERT_GE(sd_bus_emit_signal(other, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                 "ActionInvoked", "us", 1u, "QM_USE_SYSTEM_AUDIO"), 0);
    // Flushes before closing, so that the forged signal is really sent and not dropped with the
    // connection.
    sd_bus_flush_close_unref(other);

    server.invokeAction(1, "some-other-key"); // also closes the notice
    postAndWait("again", true);
    // The unknown click closed notice 1, so the notice posted after it has id 2.
    server.invokeAction(2, "QM_OPEN_PANEL");

    // The genuine click comes last as a marker: actions are handed out in order, so a forged or
    // unknown click that got through would come out here first.
    EXPECT_EQ(inbox.next(), Action::OpenPanel) << "the forged and the unknown click gave nothing";
    EXPECT_EQ(inbox.count(), 1u);
}

TEST_F(SourceUnavailableNotice, AClosedNoticeIsNotReplacedButShownAnew) {
    postAndWait("first", true);
    server.invokeAction(1, "default");
    // Waits until the notifier has handled the click, so that the second post comes after it.
    ASSERT_EQ(inbox.next(), Action::None);
    postAndWait("second", true);
    const auto shown = server.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown.begin()->second.body, "second");
    EXPECT_NE(shown.begin()->first, 1u) << "a new notice, not the closed one";
}

TEST_F(SourceUnavailableNotice, WithoutAHandlerAClickDoesNothing) {
    // An empty function takes the place of the inbox's handler that SetUp() installed.
    notifier.setActionHandler({});
    postAndWait("first", true);
    server.invokeAction(1, "QM_OPEN_PANEL");
    // The server's next answer comes after the click was handled (one connection, in order).
    postAndWait("second", true);
    EXPECT_EQ(inbox.count(), 0u);
}

TEST(SourceUnavailableNoticeWithoutServer, IsLoggedAsNotAuthorised) {
    test::LogLineCapture log;
    PrivateSessionBus bus;
    ScopedEnv busAddress("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
    SourceUnavailableNotifier notifier;
    // The bus works but nobody on it offers notifications, so the post gets an error back instead
    // of an id.
    notifier.post("Quavermint", "nobody shows this", true);
    EXPECT_TRUE(test::eventually([&] { return log.contains("TrayNotifier: notifications not authorised"); }));
    EXPECT_EQ(log.count("TrayNotifier: notifications not authorised (with error)", spdlog::level::info), 1);
}

TEST(SourceUnavailableNoticeWithoutBus, SaysThereIsNoNotificationCentre) {
    test::LogLineCapture log;
    test::TempDir dir("qm-nobus");
    // Names a socket in a fresh folder where nothing listens, so that connecting itself fails.
    ScopedEnv busAddress("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str());
    SourceUnavailableNotifier notifier;
    notifier.post("Quavermint", "nobody shows this", true);
    EXPECT_TRUE(test::eventually([&] { return log.contains("TrayNotifier: no notification centre available; skipping"); }));
}

TEST(SourceUnavailableNoticeOnANewBus, ReconnectsWhenTheBusWentAway) {
    test::LogLineCapture log;
    // Outlives both rounds, while the bus, the variable and the server are made anew in each and
    // destroyed at its end.
    SourceUnavailableNotifier notifier;
    for (int round = 0; round < 2; ++round) {
        PrivateSessionBus bus;
        ScopedEnv busAddress("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
        FakeNotificationServer server(bus.address());
        notifier.post("Quavermint", "round " + std::to_string(round), true);
        const auto notice = server.waitForNotice();
        ASSERT_TRUE(notice) << "round " << round;
        EXPECT_EQ(notice->body, "round " + std::to_string(round));
        EXPECT_EQ(notice->replacesId, 0u) << "ids of the old server mean nothing to the new one";
        // The count runs on across rounds: 1 after the first, 2 after the second. Waiting for it
        // means the notifier has heard the first id before that bus goes away, so there is an old
        // id to forget.
        ASSERT_TRUE(test::eventually([&] { return log.count("accepted") == round + 1; }));
    }
}

TEST(PlainNotice, HasNoButtonsAndShowsDoubleQuotesAsSingle) {
    PrivateSessionBus bus;
    ScopedEnv busAddress("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
    FakeNotificationServer server(bus.address());
    postSystemNotification("Quavermint is saving \"somewhere\" else",
                           "~/Music/\"Takes\" is unavailable, so recordings are going to ~/Music/Quavermint.");
    const auto notice = server.waitForNotice();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->title, "Quavermint is saving 'somewhere' else");
    EXPECT_EQ(notice->body, "~/Music/'Takes' is unavailable, so recordings are going to ~/Music/Quavermint.");
    // Not even the default action, unlike a notifier post without buttons, which still carries
    // that one.
    EXPECT_TRUE(notice->actions.empty());
}

} // namespace
} // namespace quavermint::traynotifier
