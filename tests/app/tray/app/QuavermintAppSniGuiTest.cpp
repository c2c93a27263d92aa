// The Quavermint program on a desktop whose tray speaks StatusNotifierItem: with a watcher of the
// test's own on a private session bus, the program serves its icon as an item and registers it, the
// log names that tray, and the host's Activate and ContextMenu calls open the panel and the menu at
// the host's points, the panel kept on the screen as after a click on an XEmbed icon; a recording
// started from the panel changes the item's face with one signal each.
#include "QuavermintTrayFixture.h"

#include "app/tray/icon/PanelPlacement.h"
#include "app/tray/sni/SniBusFixtures.h"
#include "support/PrivateSessionBus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace quavermint::test {
namespace {

const juce::Rectangle<int> kScreen(0, 0, 1280, 800);

class QuavermintAppSniGui : public QuavermintTrayFixture {
protected:
    void SetUp() override
    {
        ASSERT_NO_THROW(sessionBus = std::make_unique<PrivateSessionBus>());
        busEnv = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", sessionBus->address().c_str());
        watcher = std::make_unique<sni::WatcherFixture>();
        host = std::make_unique<sni::HostConnection>();
        startService();
        writeSettings({{"audioPermissionGranted", "1"}, {"audioCapturePermissionOk", "1"},
                       {"recordingFolder", takes.string()}});
        std::filesystem::create_directories(takes);
    }

    void TearDown() override
    {
        if (app != nullptr && app->running()) {
            app->signal(SIGTERM);
            EXPECT_EQ(app->waitExit(60s).value_or(-1), 0);
        }
        host.reset();
        watcher.reset();
        QuavermintTrayFixture::TearDown();
    }

    void startProgram()
    {
        auto env = environment();
        env.emplace_back("DBUS_SESSION_BUS_ADDRESS", sessionBus->address());
        app = std::make_unique<ChildProcess>(sandbox.programOptions(QM_APP_BINARY, env));
    }

    // The first window that was not on the screen before and shows near `point`.
    std::optional<juce::Rectangle<int>> newWindowNear(const std::vector<juce::Rectangle<int>>& before,
                                                      juce::Point<int> point) const
    {
        for (const auto& window : topLevelWindows()) {
            if (std::find(before.begin(), before.end(), window) == before.end() && window.getWidth() > 1
                && window.expanded(32).contains(point)) {
                return window;
            }
        }
        return std::nullopt;
    }

    std::unique_ptr<PrivateSessionBus> sessionBus;
    std::unique_ptr<ScopedEnv> busEnv;
    std::unique_ptr<sni::WatcherFixture> watcher;
    std::unique_ptr<sni::HostConnection> host;
    std::unique_ptr<ChildProcess> app;
};

TEST_F(QuavermintAppSniGui, TheItemRegistersAndActivateDropsThePanelUnderTheHostsPointOnTheScreen)
{
    const auto places = panelPlaces();
    startProgram();
    ASSERT_TRUE(eventually([&] { return watcher->registeredItems().size() == 1; }, 30s)) << "no item registered";
    const auto item = watcher->registeredItems().front();
    ASSERT_TRUE(eventually([&] { return logged("Tray: using StatusNotifierItem"); }, 30s)) << trayLog();
    ASSERT_TRUE(eventually([&] { return logged("IPCWorker: ClientHello OK"); }, 30s));
    EXPECT_FALSE(logged("TrayIcon:")) << "no XEmbed icon beside the item";
    EXPECT_EQ(host->text(item, "Status"), "Active");
    EXPECT_EQ(host->pixmaps(item, "IconPixmap").size(), 3u);

    // Near the top right corner, as a top panel's tray would click: centred under the point, the
    // panel would leave the screen on the right.
    const juce::Point<int> point(1270, 6);
    ASSERT_TRUE(host->call(item, "Activate", point.x, point.y));
    std::optional<juce::Rectangle<int>> panel;
    ASSERT_TRUE(eventually([&] { return (panel = windowOfWidth(places.width)).has_value(); }, 20s))
        << "Activate opened no panel";
    EXPECT_EQ(panel->getPosition(), panelplacement::belowPointer(point, places.width, panel->getHeight(), kScreen))
        << "under the host's point, kept inside the screen";
    EXPECT_LE(panel->getRight(), kScreen.getRight());
    keepScreen("app-panel-from-sni.png");
}

TEST_F(QuavermintAppSniGui, ContextMenuOpensTheIconsMenuAtTheHostsPoint)
{
    startProgram();
    ASSERT_TRUE(eventually([&] { return watcher->registeredItems().size() == 1; }, 30s)) << "no item registered";
    const auto item = watcher->registeredItems().front();
    ASSERT_TRUE(eventually([&] { return logged("Tray: using StatusNotifierItem"); }, 30s));

    const auto before = topLevelWindows();
    const juce::Point<int> point(640, 300);
    ASSERT_TRUE(host->call(item, "ContextMenu", point.x, point.y));
    std::optional<juce::Rectangle<int>> menu;
    ASSERT_TRUE(eventually([&] { return (menu = newWindowNear(before, point)).has_value(); }, 20s))
        << "ContextMenu opened no window near the point";
    EXPECT_GT(menu->getHeight(), 60) << "room for the menu's entries: " << menu->toString();
    keepScreen("app-menu-from-sni.png");
}

// A recording started from the panel lights the item: the host hears of the new face once, with the
// item's signal and the PropertiesChanged for it, and of no face or status that came and went on the
// way.
TEST_F(QuavermintAppSniGui, ARecordingStartTellsTheHostOfTheNewFaceOnce)
{
    const auto places = panelPlaces();
    sni::ItemSignalRecorder recorder;
    startProgram();
    ASSERT_TRUE(eventually([&] { return watcher->registeredItems().size() == 1; }, 30s)) << "no item registered";
    const auto item = watcher->registeredItems().front();
    ASSERT_TRUE(eventually([&] { return logged("IPCWorker: ClientHello OK"); }, 30s));

    const juce::Point<int> point(1270, 6);
    ASSERT_TRUE(host->call(item, "Activate", point.x, point.y));
    std::optional<juce::Rectangle<int>> panel;
    ASSERT_TRUE(eventually([&] { return (panel = windowOfWidth(places.width)) && panel->getHeight() == places.idleHeight; }, 20s))
        << "Activate opened no panel";
    const auto beforeRecording = recorder.signals();
    click(panel->getPosition() + places.record);
    ASSERT_TRUE(eventually([&] { return takeFiles().size() == 1; }, 20s)) << "the Record button started no take";
    ASSERT_TRUE(eventually([&] { return recorder.signals().size() >= beforeRecording.size() + 2; }, 10s))
        << "the host heard nothing of the recording";

    // The recording face, then (if the machine is slow enough to get there) the blink's faces: each
    // one NewIcon with its PropertiesChanged, and the status never leaves Active.
    const auto all = recorder.signals();
    const std::vector<std::string> sinceClick(all.begin() + std::ptrdiff_t(beforeRecording.size()), all.end());
    ASSERT_GE(sinceClick.size(), 2u);
    for (std::size_t i = 0; i < sinceClick.size(); ++i) {
        EXPECT_EQ(sinceClick[i], i % 2 == 0 ? "NewIcon" : "PropertiesChanged IconPixmap") << "signal " << i;
    }
    keepScreen("app-recording-from-sni.png");
}

} // namespace
} // namespace quavermint::test
