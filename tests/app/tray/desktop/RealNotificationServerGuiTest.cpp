// The source-unavailable notice shown by a real notification server (GNOME's notification-daemon
// on Xvfb with openbox, on a private session bus): a second notice takes the first one's place, and
// a click on the notice comes back as Action::None.
#include "app/tray/desktop/TrayNotifier.h"

#include "support/ChildProcess.h"
#include "support/Eventually.h"
#include "support/LogLineCapture.h"
#include "support/PrivateSessionBus.h"
#include "support/TempDir.h"
#include "support/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

namespace quavermint::traynotifier {
namespace {

constexpr const char* kServer = "/usr/lib/notification-daemon/notification-daemon";

// The visible notification windows, as xdotool finds them.
int visibleNotices(const test::XvfbDisplay& display) {
    test::ChildProcess search({{"xdotool", "search", "--onlyvisible", "--class", "notification-daemon"},
                               {{"DISPLAY", display.name()}}, {}, false, true});
    int windows = 0;
    while (search.readLine()) {
        ++windows;
    }
    search.waitExit();
    return windows;
}

TEST(RealNotificationServer, ShowsOneNoticeAndReportsAClick) {
    if (!std::filesystem::exists(kServer)) {
        GTEST_SKIP() << "notification-daemon is not installed (scripts/setup-deps.sh installs it)";
    }
    test::LogLineCapture log;
    test::XvfbDisplay display;
    test::PrivateSessionBus bus;
    test::ScopedEnv busAddress("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
    test::ChildProcess server({{kServer}, {{"DISPLAY", display.name()}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
                               {}, false, false});
    std::atomic<int> clicked{-1};
    SourceUnavailableNotifier notifier;
    notifier.setActionHandler([&](Action action) { clicked = static_cast<int>(action); });

    // The server takes a moment to own its name: until then the bus says nobody shows notices.
    ASSERT_TRUE(test::eventually([&] {
        const int answers = log.count("TrayNotifier:");
        notifier.post("Quavermint can't reach your apps", "Podcast is not running.", true);
        test::eventually([&] { return log.count("TrayNotifier:") > answers; });
        return log.contains("accepted");
    }, std::chrono::seconds(60)));
    notifier.post("Quavermint can't reach your apps", "Podcast and Radio are not running.", true);
    ASSERT_TRUE(test::eventually([&] { return log.count("accepted") == 2; }));
    EXPECT_TRUE(test::eventually([&] { return visibleNotices(display) == 1; })) << "the second replaced the first";

    // A click on the notice's text (not on a button).
    ASSERT_EQ(display.run({"xdotool", "search", "--sync", "--onlyvisible", "--class", "notification-daemon",
                           "mousemove", "--window", "%1", "200", "40", "click", "1"}), 0);
    EXPECT_TRUE(test::eventually([&] { return clicked.load() >= 0; }));
    EXPECT_EQ(clicked.load(), static_cast<int>(Action::None));
}

} // namespace
} // namespace quavermint::traynotifier
