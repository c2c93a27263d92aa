// The application's tray moving between a StatusNotifierWatcher and a real XEmbed tray (trayer on
// Xvfb with openbox) without a restart: while the watcher runs the item is registered and nothing
// docks in trayer; when the watcher goes the XEmbed icon docks there, showing the application's
// faces; when it comes back the item registers again and the icon leaves trayer.
#include "app/tray/app/AppTray.h"

#include "app/tray/sni/SniBusFixtures.h"
#include "app/tray/icon/Trayer.h"
#include "support/ChildProcess.h"
#include "support/Eventually.h"
#include "support/MessageLoop.h"
#include "support/PrivateSessionBus.h"
#include "support/TempDir.h"
#include "support/XvfbDisplay.h"

#include <juce_gui_basics/juce_gui_basics.h>

// gtest and JUCE before Xlib, whose macros (None, Bool, ...) clash with their names.
#include <gtest/gtest.h>
#include "app/tray/icon/XWindowPlace.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace quavermint {
namespace {

constexpr int kTrayHeight = test::kTrayerHeight;

class AppTrayInTrayer : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_THROW(sessionBus = std::make_unique<test::PrivateSessionBus>());
        busEnv = std::make_unique<test::ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", sessionBus->address().c_str());
        trayer = test::startTrayer(display, home.path());
        ASSERT_TRUE(test::eventually([&] { return findSystemTray(display.name()).present; }))
            << "trayer did not take the tray selection";
        juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        probe.reset(XOpenDisplay(display.name().c_str()));
        ASSERT_NE(probe, nullptr);
    }

    void TearDown() override
    {
        probe.reset();
        juce.reset();
    }

    // The XEmbed icon's window inside trayer, at the tray's height and as large as the icon asks.
    bool dockedInTrayer(Window window) const
    {
        const auto place = test::shownPlace(probe.get(), window);
        return place && place->getWidth() >= 22 && place->getHeight() >= 22 && place->getY() >= 0
               && place->getBottom() <= kTrayHeight;
    }

    void keepScreen(const char* name) const
    {
        if (const char* dir = std::getenv("QM_SNAPSHOT_DIR")) {
            test::runPostedMessages();
            display.run({"import", "-window", "root", std::string(dir) + "/" + name});
        }
    }

    test::XvfbDisplay display;
    test::ScopedEnv displayEnv{"DISPLAY", display.name().c_str()};
    test::TempDir home{"qm-app-trayer"};
    std::unique_ptr<test::PrivateSessionBus> sessionBus;
    std::unique_ptr<test::ScopedEnv> busEnv;
    std::unique_ptr<test::ChildProcess> trayer;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
    std::unique_ptr<Display, test::DisplayCloser> probe;
};

TEST_F(AppTrayInTrayer, TheXEmbedIconStandsInWhileTheWatcherIsAway)
{
    auto watcher = std::make_unique<sni::WatcherFixture>();
    juce::Component panel;
    panel.setSize(340, 480);
    {
        AppTray tray("1.0.0", panel);
        ASSERT_TRUE(test::runMessagesUntil([&] { return tray.trayInUse() == TrayKind::statusNotifierItem; }));
        ASSERT_TRUE(test::eventually([&] { return watcher->registeredItems().size() == 1; }));
        EXPECT_EQ(tray.xembedIcon(), nullptr) << "no XEmbed icon beside the item";
        EXPECT_TRUE(tray.dropsFromIcon());
        tray.setCapturing(true); // before the XEmbed icon exists: it shows it when it comes

        watcher.reset();
        ASSERT_TRUE(test::runMessagesUntil([&] { return tray.trayInUse() == TrayKind::xembed; }));
        ASSERT_NE(tray.xembedIcon(), nullptr);
        const auto window = reinterpret_cast<Window>(tray.xembedIcon()->getWindowHandle());
        ASSERT_TRUE(test::runMessagesUntil([&] { return dockedInTrayer(window); })) << "the icon did not dock in trayer";
        EXPECT_TRUE(tray.dropsFromIcon());
        EXPECT_TRUE(tray.xembedIcon()->currentFaces().isCapturing()) << "the icon comes with the application's face";
        keepScreen("app-tray-xembed-in-trayer.png");

        watcher = std::make_unique<sni::WatcherFixture>();
        ASSERT_TRUE(test::runMessagesUntil([&] { return tray.trayInUse() == TrayKind::statusNotifierItem; }));
        EXPECT_TRUE(test::eventually([&] { return watcher->registeredItems().size() == 1; }))
            << "the item registered again with the new watcher";
        EXPECT_EQ(tray.xembedIcon(), nullptr);
        EXPECT_TRUE(test::runMessagesUntil([&] { return !test::shownPlace(probe.get(), window).has_value(); }))
            << "the XEmbed icon left trayer";
        EXPECT_TRUE(tray.itemFaces().isCapturing());
    }
    panel.removeFromDesktop();
}

} // namespace
} // namespace quavermint
