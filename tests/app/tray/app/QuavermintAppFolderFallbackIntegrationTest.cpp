// The recording folder falling back: the take goes elsewhere, the panel's note says where, and the
// user is told once per run, over a session bus of the test's own with a notification server on it.
#include "app/tray/app/QuavermintApp.h"

#include "app/tray/desktop/TrayNotifier.h"
#include "support/FakeNotificationServer.h"
#include "support/PrivateSessionBus.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace quavermint {
namespace {

class QuavermintAppFolderFallbackTest : public testing::Test {
protected:
    test::PrivateSessionBus bus;
    test::ScopedEnv busAddress{"DBUS_SESSION_BUS_ADDRESS", bus.address().c_str()};
    test::FakeNotificationServer server{bus.address()};
    test::ScopedHome home;
    juce::ScopedJuceInitialiser_GUI juce;
    QuavermintApp app;
};

TEST_F(QuavermintAppFolderFallbackTest, AnUnavailableFolderIsNotedOnEveryStartAndNotifiedOnce)
{
    const juce::File homeFolder(home.path().string());
    homeFolder.getChildFile("unplugged").replaceWithText("not a folder"); // like an unmounted volume
    {
        const juce::ScopedLock hold(app.appState().lock);
        app.appState().recordingFolder = homeFolder.getChildFile("unplugged/takes");
    }

    app.doStartRecording();
    app.doStartRecording();
    postSystemNotification("end of test", "nothing was posted after this");

    const auto first = server.waitForNotice();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->title, "Quavermint is saving somewhere else");
    EXPECT_EQ(first->body, "~/unplugged/takes is unavailable, so recordings are going to ~/Music/Quavermint.");
    const auto next = server.waitForNotice();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->title, "end of test") << "the second start posted nothing";

    EXPECT_TRUE(homeFolder.getChildFile("Music/Quavermint").isDirectory());
    const juce::ScopedLock hold(app.appState().lock);
    EXPECT_EQ(app.appState().saveLocationNote, "Saving to ~/Music/Quavermint - ~/unplugged/takes is unavailable");
}

} // namespace
} // namespace quavermint
