// The application's tray on a desktop whose trays come and go, with a real XEmbed tray (trayer on
// Xvfb with openbox) and a StatusNotifierWatcher of the test's own on a private session bus: the
// icon always has a home while either tray runs. The item stands while a watcher with a host takes
// it; otherwise (no watcher, a watcher that refuses the item, a watcher without a host, no session
// bus) the XEmbed icon docks in trayer, also in a trayer that starts after the application; the item
// comes back when a working watcher and host do. A host's click answers at once.
// QM_SNAPSHOT_DIR, when set, keeps a screenshot after each fall-back.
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

#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace quavermint {
namespace {

using namespace std::chrono_literals;

constexpr int kTrayHeight = test::kTrayerHeight;

class AppTrayInTrayer : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_THROW(sessionBus = std::make_unique<test::PrivateSessionBus>());
        busEnv = std::make_unique<test::ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", sessionBus->address().c_str());
        host = std::make_unique<sni::HostConnection>();
        juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        probe.reset(XOpenDisplay(display.name().c_str()));
        ASSERT_NE(probe, nullptr);
        panelOwner = std::make_unique<juce::Component>();
        panelOwner->setSize(340, 480);
    }

    void TearDown() override
    {
        panelOwner.reset();
        probe.reset();
        juce.reset();
    }

    void startTrayer()
    {
        trayer = test::startTrayer(display, home.path());
        ASSERT_TRUE(test::eventually([&] { return findSystemTray(display.name()).present; }))
            << "trayer did not take the tray selection";
    }

    // The XEmbed icon's window inside trayer, at the tray's height and as large as the icon asks.
    bool dockedInTrayer(const AppTray& tray) const
    {
        if (tray.trayInUse() != TrayKind::xembed || tray.xembedIcon() == nullptr) {
            return false;
        }
        const auto window = reinterpret_cast<Window>(tray.xembedIcon()->getWindowHandle());
        const auto place = test::shownPlace(probe.get(), window);
        return place && place->getWidth() >= 22 && place->getHeight() >= 22 && place->getY() >= 0
               && place->getBottom() <= kTrayHeight;
    }

    // The docked icon's glyph is on the screen: its light or coloured pixels stand out of the dark tray.
    bool glyphShown(const AppTray& tray) const
    {
        if (!dockedInTrayer(tray)) {
            return false;
        }
        const auto window = reinterpret_cast<Window>(tray.xembedIcon()->getWindowHandle());
        const auto place = *test::shownPlace(probe.get(), window);
        XImage* image = XGetImage(probe.get(), DefaultRootWindow(probe.get()), place.getX(), place.getY(),
                                  static_cast<unsigned>(place.getWidth()), static_cast<unsigned>(place.getHeight()),
                                  AllPlanes, ZPixmap);
        if (image == nullptr) {
            return false;
        }
        int light = 0;
        for (int y = 0; y < place.getHeight(); ++y) {
            for (int x = 0; x < place.getWidth(); ++x) {
                const unsigned long pixel = XGetPixel(image, x, y);
                const auto brightest = std::max({(pixel >> 16) & 0xff, (pixel >> 8) & 0xff, pixel & 0xff});
                light += brightest > 0x90 ? 1 : 0;
            }
        }
        XDestroyImage(image);
        return light >= 10;
    }

    // The item is in use and the watcher holds it.
    static bool itemRegistered(const AppTray& tray, const sni::WatcherFixture& watcher)
    {
        return tray.trayInUse() == TrayKind::statusNotifierItem && watcher.registeredItems().size() == 1;
    }

    // Mapped and viewable, as the X server has it (not as JUCE believes).
    bool viewable(Window window) const
    {
        const test::IgnoredXErrors ignored(probe.get());
        XWindowAttributes attributes{};
        return XGetWindowAttributes(probe.get(), window, &attributes) != 0 && attributes.map_state == IsViewable;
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
    std::unique_ptr<sni::HostConnection> host;
    std::unique_ptr<test::ChildProcess> trayer;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
    std::unique_ptr<Display, test::DisplayCloser> probe;
    std::unique_ptr<juce::Component> panelOwner;
    juce::Component& panel() { return *panelOwner; }
};

TEST_F(AppTrayInTrayer, TheXEmbedIconStandsInWhileTheWatcherIsAway)
{
    startTrayer();
    auto watcher = std::make_unique<sni::WatcherFixture>();
    AppTray tray("1.0.0", panel());
    ASSERT_TRUE(test::runMessagesUntil([&] { return itemRegistered(tray, *watcher); }));
    EXPECT_EQ(tray.xembedIcon(), nullptr) << "no XEmbed icon beside the item";
    EXPECT_TRUE(tray.dropsFromIcon());
    tray.setCapturing(true); // before the XEmbed icon exists: it shows it when it comes

    watcher.reset();
    ASSERT_TRUE(test::runMessagesUntil([&] { return glyphShown(tray); })) << "the icon did not dock in trayer";
    const auto window = reinterpret_cast<Window>(tray.xembedIcon()->getWindowHandle());
    EXPECT_TRUE(tray.dropsFromIcon());
    EXPECT_TRUE(tray.xembedIcon()->currentFaces().isCapturing()) << "the icon comes with the application's face";
    keepScreen("app-tray-xembed-in-trayer.png");

    watcher = std::make_unique<sni::WatcherFixture>();
    ASSERT_TRUE(test::runMessagesUntil([&] { return itemRegistered(tray, *watcher); }))
        << "the item registered again with the new watcher";
    EXPECT_EQ(tray.xembedIcon(), nullptr);
    EXPECT_TRUE(test::runMessagesUntil([&] { return !test::shownPlace(probe.get(), window).has_value(); }))
        << "the XEmbed icon left trayer";
    EXPECT_TRUE(tray.itemFaces().isCapturing());
}

// The panel's window changes reach the X server at once, though no X event comes to the
// application that would make JUCE write out its connection: after the click is handled the test
// runs no message and no other client touches the display, and the server still sees the panel go.
TEST_F(AppTrayInTrayer, ASecondActivateHidesThePanelWithNothingElseStirringTheConnection)
{
    sni::WatcherFixture watcher;
    AppTray tray("1.0.0", panel());
    ASSERT_TRUE(test::runMessagesUntil([&] { return itemRegistered(tray, watcher); }));
    const auto item = watcher.registeredItems().front();

    ASSERT_TRUE(host->call(item, "Activate", 1270, 6));
    ASSERT_TRUE(test::runMessagesUntil([&] {
        return panel().isOnDesktop() && viewable(reinterpret_cast<Window>(panel().getWindowHandle()));
    })) << "the first Activate showed no panel";
    const auto window = reinterpret_cast<Window>(panel().getWindowHandle());

    ASSERT_TRUE(host->call(item, "Activate", 1270, 6));
    ASSERT_TRUE(test::runMessagesUntil([&] { return !panel().isVisible(); })) << "the second Activate kept the panel";
    // The deadline only keeps a broken build from hanging: the server has it at once or never.
    EXPECT_TRUE(test::eventually([&] { return !viewable(window); }, 10s))
        << "the panel's unmapping never reached the X server";
}

TEST_F(AppTrayInTrayer, ATrayThatStartsAfterTheApplicationGetsTheIcon)
{
    AppTray tray("1.0.0", panel());
    ASSERT_TRUE(test::runMessagesUntil([&] { return tray.trayInUse() == TrayKind::none; }));
    EXPECT_FALSE(tray.dropsFromIcon());

    startTrayer();
    ASSERT_TRUE(test::runMessagesUntil([&] { return glyphShown(tray); })) << "the new tray got no icon";
    keepScreen("app-tray-later-trayer.png");

    // The tray ends and another starts: the icon goes with the first and docks in the second.
    trayer.reset();
    ASSERT_TRUE(test::runMessagesUntil([&] { return tray.trayInUse() == TrayKind::none; }));
    startTrayer();
    ASSERT_TRUE(test::runMessagesUntil([&] { return glyphShown(tray); })) << "the second tray got no icon";
    keepScreen("app-tray-second-trayer.png");
}

TEST_F(AppTrayInTrayer, AWatcherThatRefusesTheItemLeavesTheIconInTheX11Tray)
{
    startTrayer();
    auto refusing = std::make_unique<sni::WatcherFixture>(sni::WatcherFixture::Options{.refuses = true});
    AppTray tray("1.0.0", panel());
    ASSERT_TRUE(test::runMessagesUntil([&] { return refusing->refusals() == 1 && glyphShown(tray); }))
        << "no icon anywhere after the refusal";
    keepScreen("app-tray-refused.png");

    refusing.reset();
    sni::WatcherFixture working;
    ASSERT_TRUE(test::runMessagesUntil([&] { return itemRegistered(tray, working); }))
        << "the item did not register with a working watcher";
    EXPECT_EQ(tray.xembedIcon(), nullptr);
}

TEST_F(AppTrayInTrayer, AWatcherWithoutAHostLeavesTheIconInTheX11TrayUntilAHostComes)
{
    startTrayer();
    sni::WatcherFixture watcher(sni::WatcherFixture::Options{.hostRegistered = false});
    AppTray tray("1.0.0", panel());
    ASSERT_TRUE(test::runMessagesUntil([&] { return watcher.registeredItems().size() == 1 && glyphShown(tray); }))
        << "nothing shows the item, and no icon docked in trayer";
    keepScreen("app-tray-no-host.png");

    watcher.announceHost();
    ASSERT_TRUE(test::runMessagesUntil([&] { return tray.trayInUse() == TrayKind::statusNotifierItem; }))
        << "the host came, the item did not take over";
    EXPECT_EQ(tray.xembedIcon(), nullptr);
}

TEST_F(AppTrayInTrayer, ASessionBusThatRestartsLeavesTheIconInTheX11TrayAndTheItemComesBack)
{
    startTrayer();
    auto watcher = std::make_unique<sni::WatcherFixture>();
    AppTray tray("1.0.0", panel());
    ASSERT_TRUE(test::runMessagesUntil([&] { return itemRegistered(tray, *watcher); }));

    host.reset();
    sessionBus->stop();
    watcher.reset();
    ASSERT_TRUE(test::runMessagesUntil([&] { return glyphShown(tray); })) << "the bus went, no icon in trayer";
    keepScreen("app-tray-bus-gone.png");

    sessionBus->start();
    watcher = std::make_unique<sni::WatcherFixture>();
    ASSERT_TRUE(test::runMessagesUntil([&] { return itemRegistered(tray, *watcher); }, 60s))
        << "the item did not register on the new bus";
    EXPECT_EQ(tray.xembedIcon(), nullptr);
}

} // namespace
} // namespace quavermint
