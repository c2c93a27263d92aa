// The application object with its faces in-process (no start-up, no display): what its updates
// take from the shared source selection while the panel is there.
#include "app/tray/app/QuavermintApp.h"

#include "app/tray/panel/PanelFixture.h"
#include "core/util/SourceSelection.h"
#include "support/MessageLoop.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace quavermint {
namespace {

class QuavermintAppFacesTest : public testing::Test {
protected:
    QuavermintAppFacesTest()
    {
        app.setClockForTest([this] { return nowMs; });
        app.createInterface(test::panelServices());
    }
    ~QuavermintAppFacesTest() override { test::runPostedMessages(); }

    // The plug-in (another process) writes the shared selection: the chosen applications `keys`.
    static void selectElsewhere(std::initializer_list<const char*> keys)
    {
        SourceSelection selection;
        selection.chosen = true;
        for (const char* key : keys) {
            selection.apps.push_back(ChosenApp{key, key, 0.5f});
        }
        ASSERT_TRUE(saveSourceSelection(selection));
    }
    std::vector<std::string> chosenKeys()
    {
        const juce::ScopedLock hold(app.appState().lock);
        std::vector<std::string> keys;
        for (const auto& chosen : app.appState().chosenApps) {
            keys.push_back(chosen.key);
        }
        return keys;
    }
    void updateAt(std::int64_t ms)
    {
        nowMs = ms;
        app.handleAsyncUpdate();
    }

    test::ScopedHome home;
    // The tray's StatusNotifierItem finds no session bus, so no desktop's tray ever sees it.
    test::ScopedEnv noSessionBus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qm-no-bus"};
    juce::ScopedJuceInitialiser_GUI juce;
    std::int64_t nowMs = 0;
    QuavermintApp app;
};

TEST_F(QuavermintAppFacesTest, TheSharedSelectionIsReadAtMostOnceASecond)
{
    selectElsewhere({"org.example.radio"});
    updateAt(100'000);
    ASSERT_EQ(chosenKeys(), std::vector<std::string>{"org.example.radio"});

    selectElsewhere({"org.example.podcast"});
    updateAt(101'000);
    EXPECT_EQ(chosenKeys(), std::vector<std::string>{"org.example.radio"}) << "a second after the last read";
    updateAt(101'001);
    EXPECT_EQ(chosenKeys(), std::vector<std::string>{"org.example.podcast"});
}

TEST_F(QuavermintAppFacesTest, TheSharedSelectionIsNotReadWhileThePickerIsOpen)
{
    selectElsewhere({"org.example.radio"});
    updateAt(100'000);
    app.panel()->setPickerOpen(true);

    selectElsewhere({"org.example.radio", "org.example.podcast"});
    updateAt(200'000);
    updateAt(300'000);
    EXPECT_EQ(chosenKeys(), std::vector<std::string>{"org.example.radio"});

    app.panel()->setPickerOpen(false);
    updateAt(300'001);
    EXPECT_EQ(chosenKeys(), (std::vector<std::string>{"org.example.radio", "org.example.podcast"}))
        << "closing the picker lets the next update read it at once";
}

} // namespace
} // namespace quavermint
