// The Quavermint program in a system tray: its icon docks in a tray of the test's own, a click on it
// drops the panel down, and the panel's Record button records what plays through the real service
// on a private PulseAudio server. QM_SNAPSHOT_DIR, when set, keeps screenshots of what it shows.
#include "QuavermintTrayFixture.h"

#include "app/tray/icon/PanelPlacement.h"
#include "support/FakeSystemTray.h"
#include "support/PlayingTone.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>
#include <regex>

namespace quavermint::test {
namespace {

// No window manager: it races the tray for the icon's window (it may take the window as its own
// and hand it back to the root window when the tray reparents it). The tray creates the atoms JUCE
// needs instead.
XvfbDisplay::Options withoutWindowManager()
{
    XvfbDisplay::Options options;
    options.windowManager = false;
    return options;
}

class QuavermintAppTrayGui : public QuavermintTrayFixture {
protected:
    QuavermintAppTrayGui() : QuavermintTrayFixture(withoutWindowManager()) {}

    std::uintmax_t takeBytes() const
    {
        const auto files = takeFiles();
        return files.size() == 1 ? std::filesystem::file_size(files[0]) : 0;
    }
};

TEST_F(QuavermintAppTrayGui, TheDockedIconOpensThePanelWhoseRecordButtonRecordsATake)
{
    const auto places = panelPlaces();
    FakeSystemTray tray(display.name(), FakeSystemTray::Options{});
    PlayingTone tone(pulse, kToneHz);
    startService();
    writeSettings({{"audioPermissionGranted", "1"}, {"audioCapturePermissionOk", "1"},
                   {"recordingFolder", takes.string()}});
    std::filesystem::create_directories(takes);

    ChildProcess app(sandbox.programOptions(QM_APP_BINARY, environment()));
    ASSERT_TRUE(tray.waitForDockRequests(1));
    ASSERT_TRUE(eventually([&] { return logged("IPCWorker: ClientHello OK"); }, 30s));
    ASSERT_TRUE(eventually([&] { return logged("TrayIcon: docked in the system tray"); }, 30s));

    // A click that comes before the program has taken in its docking finds no icon: click again.
    const juce::Point<int> iconCentre(tray.iconCentreX(), tray.iconCentreY());
    std::optional<juce::Rectangle<int>> panel;
    const bool opened = eventually([&] {
        if (!windowOfWidth(places.width)) {
            click(iconCentre);
        }
        return eventually([&] { return (panel = windowOfWidth(places.width)) && panel->getHeight() == places.idleHeight; },
                          2s);
    }, 30s);
    ASSERT_TRUE(opened) << "no click on the icon opened the panel";
    const juce::Rectangle<int> icon(iconCentre.x - 11, iconCentre.y - 11, 22, 22);
    EXPECT_EQ(panel->getPosition(), panelplacement::belowPointer(iconCentre, places.width, places.idleHeight,
                                                                 juce::Rectangle<int>(0, 0, 1280, 800), icon))
        << "below the icon, kept inside the screen";
    EXPECT_FALSE(panel->intersects(icon));
    keepScreen("app-panel-from-tray.png");

    click(panel->getPosition() + places.record);
    ASSERT_TRUE(eventually([&] { return takeFiles().size() == 1; }, 20s)) << "the Record button started no take";
    ASSERT_TRUE(eventually([&] { return takeBytes() > 48000u * 2 * 4 * 2; }, 30s)) << "two seconds of audio";
    ASSERT_TRUE(eventually([&] { return (panel = windowOfWidth(places.width)) && panel->getHeight() == places.recordingHeight; }, 10s))
        << "the recording panel is laid out as here";
    keepScreen("app-panel-recording.png");

    click(panel->getPosition() + places.stop);
    ASSERT_TRUE(eventually([&] { return logged("IPCWorker: StopCapture"); }, 20s)) << "Stop ended no take";
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitExit(60s).value_or(-1), 0);
    EXPECT_TRUE(logged("Quavermint tray app exited cleanly"));

    const auto files = takeFiles();
    ASSERT_EQ(files.size(), 1u);
    const Take take = readTake(files[0]);
    EXPECT_TRUE(take.sizesPatched);
    EXPECT_EQ(take.rate, 48000u);
    EXPECT_GT(take.seconds(), 1.5);
    const auto left = channelOf(take.samples, 2, 0);
    EXPECT_GT(toneAmplitude(left, take.rate, kToneHz), 0.1);
    EXPECT_EQ(tray.dockRequests().size(), 1u) << "the icon docks once";
}

} // namespace
} // namespace quavermint::test
