// Notifications over a D-Bus session bus the test starts itself, received by a fake notification
// server: never the user's real bus.
#include "platform/os/DesktopNotification.h"
#include "platform/os/UserNotification.h"

#include "support/FakeNotificationServer.h"
#include "support/LogLineCapture.h"
#include "support/PrivateSessionBus.h"
#include "support/TempDir.h"

#include "support/CaseName.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace quavermint {
namespace {

using test::FakeNotificationServer;
using test::PrivateSessionBus;
using test::ScopedEnv;

// The order of the members matters. The bus must run before its address can go into the
// environment, where the code under test looks for it, and before the fake server can connect.
// Destruction runs backwards, so the server leaves before the bus goes down.
class UserNotificationTest : public testing::Test {
protected:
    PrivateSessionBus bus;
    ScopedEnv busAddress{"DBUS_SESSION_BUS_ADDRESS", bus.address().c_str()};
    FakeNotificationServer server{bus.address()};
};

struct TextCase {
    const char* why;
    const char* text;
};

// WithParamInterface adds the parameter without a second testing::Test base, which the fixture
// already brings.
class NoticeText : public UserNotificationTest, public testing::WithParamInterface<TextCase> {};

TEST_P(NoticeText, ArrivesVerbatim) {
    const TextCase& c = GetParam();
    postUserNotification("Quavermint", c.text);
    // The post is sent in the background, so the test has to wait for its arrival before looking
    // at it.
    const auto notice = server.waitForNotice();
    ASSERT_TRUE(notice) << c.why;
    EXPECT_EQ(notice->title, "Quavermint");
    EXPECT_EQ(notice->body, c.text) << c.why;
    EXPECT_EQ(notice->appName, "Quavermint");
}

// Each text would be changed or cut if it passed through a shell, a script or quoting on its way;
// the empty one must still produce a notice.
INSTANTIATE_TEST_SUITE_P(Cases, NoticeText, testing::Values(
    TextCase{"the service's own text, with a dash", "Capture stopped \u2014 all consumers disconnected."},
    TextCase{"double quotes stay double quotes", "the \"Podcast\" app has closed"},
    TextCase{"shell and script syntax is only text", "$(touch /tmp/qm-pwned); `id` & end tell \\"},
    TextCase{"empty text", ""}), test::caseName<TextCase>);

TEST_F(UserNotificationTest, SendReturnsTheServersIdAndCarriesActionsAndReplacesId) {
    DesktopNotification notice;
    notice.title = "Quavermint";
    notice.body = "The chosen apps are not running";
    // A number that no earlier notice used, so it can only have come from this field.
    notice.replacesId = 7;
    notice.actions = {{"use-system", "Use System Audio"}, {"open", "Open Quavermint"}};
    notice.expireTimeoutMs = 5000;
    // The fake server numbers its notices from 1, and this is the first it receives.
    EXPECT_EQ(sendDesktopNotification(notice), 1u);
    const auto got = server.waitForNotice();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->replacesId, 7u);
    // On the bus the actions travel as one flat list in which each key is followed by its label.
    EXPECT_EQ(got->actions, (std::vector<std::string>{"use-system", "Use System Audio", "open", "Open Quavermint"}));
    EXPECT_EQ(got->expireTimeoutMs, 5000);
}

TEST_F(UserNotificationTest, PostingReturnsBeforeTheNoticeIsSentAndKeepsOrder) {
    // All five are posted before the first is awaited, so several may be queued at once; the
    // number in each text shows whether they kept their order.
    for (int i = 0; i < 5; ++i) {
        postUserNotification("Quavermint", "notice " + std::to_string(i));
    }
    for (int i = 0; i < 5; ++i) {
        const auto notice = server.waitForNotice();
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->body, "notice " + std::to_string(i));
    }
}

TEST(UserNotificationWithoutBus, LogsAndCarriesOn) {
    test::TempDir dir("qm-nobus");
    // Points at a socket that does not exist in a fresh directory, so connecting fails without
    // touching a real bus.
    ScopedEnv busAddress("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str());
    test::LogLineCapture log;

    DesktopNotification notice;
    notice.title = "Quavermint";
    EXPECT_FALSE(sendDesktopNotification(notice));
    // Exactly one here, which is why the wait below looks for a total of two.
    EXPECT_EQ(log.count("Notifications:", spdlog::level::warn), 1);

    postUserNotification("Quavermint", "nobody listens");
    // The background send logs its own warning; wait for it (the deadline only guards a hang).
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (log.count("Notifications:", spdlog::level::warn) < 2 && std::chrono::steady_clock::now() < end) {
        std::this_thread::yield();
    }
    EXPECT_EQ(log.count("Notifications:", spdlog::level::warn), 2);
}

TEST(UserNotificationWithoutBus, InvalidUtf8IsRefusedNotSent) {
    PrivateSessionBus bus;
    ScopedEnv busAddress("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
    FakeNotificationServer server(bus.address());
    test::LogLineCapture log;
    DesktopNotification notice;
    notice.title = "Quavermint";
    // The byte 0xff never occurs in UTF-8, which D-Bus requires of its strings. The space after it
    // also ends the hex escape, which would otherwise take in the "b" of "byte".
    notice.body = "bad \xff byte";
    EXPECT_FALSE(sendDesktopNotification(notice));
    EXPECT_EQ(log.count("Notifications:", spdlog::level::warn), 1);
    // The bus and the server both work here, so the failure comes from the text and nothing may
    // have reached the server.
    EXPECT_EQ(server.count(), 0u);
}

} // namespace
} // namespace quavermint
