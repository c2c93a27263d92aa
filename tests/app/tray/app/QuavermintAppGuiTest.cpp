// The application object in-process, without its start-up: the dialogs its actions and updates
// open, on a display of the test's own.
#include "app/tray/app/QuavermintApp.h"

#include "support/TempDir.h"
#include "support/XvfbDisplay.h"
#include "support/layout/FaceLayoutCheck.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

namespace juce {
// JUCE's own step of its Linux message loop (juce_linux_Messaging.cpp): one message or none.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace quavermint {
namespace {

class QuavermintAppGuiTest : public testing::Test {
protected:
    ~QuavermintAppGuiTest() override
    {
        closeDialogs();
    }

    int openDialogs() const { return juce::ModalComponentManager::getInstance()->getNumModalComponents(); }
    juce::String topDialogTitle() const
    {
        auto* top = juce::ModalComponentManager::getInstance()->getModalComponent(0);
        return top != nullptr ? top->getName() : juce::String();
    }
    // The message box in front, checked as a face of its own.
    testing::AssertionResult topDialogFits() const
    {
        auto* top = juce::ModalComponentManager::getInstance()->getModalComponent(0);
        if (top == nullptr) {
            return testing::AssertionFailure() << "no message box";
        }
        return test::faceFits("message box \"" + top->getName().toStdString() + "\"", *top);
    }
    void dismissTopDialog()
    {
        if (auto* top = juce::ModalComponentManager::getInstance()->getModalComponent(0)) {
            top->exitModalState(1);
        }
        drainMessages();
    }
    void closeDialogs()
    {
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        drainMessages();
    }
    // Runs what is already posted to the message thread (dismissed dialogs delete themselves there).
    static void drainMessages()
    {
        while (juce::dispatchNextMessageOnSystemQueue(true)) {
        }
    }

    void raiseVersionMismatch(const char* host)
    {
        const juce::ScopedLock hold(app.appState().lock);
        app.appState().versionMismatchPending = true;
        app.appState().versionMismatchHost = host;
        app.appState().versionMismatchDaemon = {1, 3, 0};
    }

    test::XvfbDisplay display;
    test::ScopedEnv displayName{"DISPLAY", display.name().c_str()};
    test::ScopedHome home;
    test::ScopedEnv dataHome{"XDG_DATA_HOME", nullptr};
    juce::ScopedJuceInitialiser_GUI juce;
    QuavermintApp app;
};

TEST_F(QuavermintAppGuiTest, OneVersionDialogAtATimeAndTheNextAfterGotIt)
{
    raiseVersionMismatch("Ardour");
    app.handleAsyncUpdate();
    ASSERT_EQ(openDialogs(), 1);
    EXPECT_EQ(topDialogTitle(), "Restart Ardour to load Quavermint 1.3.0");
    EXPECT_TRUE(topDialogFits());

    raiseVersionMismatch("Bitwig Studio");
    app.handleAsyncUpdate();
    EXPECT_EQ(openDialogs(), 1) << "the second waits";
    {
        const juce::ScopedLock hold(app.appState().lock);
        EXPECT_TRUE(app.appState().versionMismatchPending);
    }

    dismissTopDialog();
    app.handleAsyncUpdate();
    ASSERT_EQ(openDialogs(), 1);
    EXPECT_EQ(topDialogTitle(), "Restart Bitwig Studio to load Quavermint 1.3.0");
}

TEST_F(QuavermintAppGuiTest, NoUsableFolderTellsTheUserAndStartsNothing)
{
    // Every folder of the chain lies below a plain file, so none can be made.
    const juce::File homeFolder(home.path().string());
    for (const char* name : {"Music", "Documents", "blocked"}) {
        homeFolder.getChildFile(name).replaceWithText("a file");
    }
    test::ScopedEnv blockedData{"XDG_DATA_HOME", (home.path() / "blocked").c_str()};
    {
        const juce::ScopedLock hold(app.appState().lock);
        app.appState().recordingFolder = homeFolder.getChildFile("blocked/takes");
    }
    app.doStartRecording();
    ASSERT_EQ(openDialogs(), 1);
    EXPECT_EQ(topDialogTitle(), "Cannot Start Recording");
    EXPECT_TRUE(topDialogFits());
    const juce::ScopedLock hold(app.appState().lock);
    EXPECT_TRUE(app.appState().saveLocationNote.isEmpty());
    EXPECT_FALSE(app.appState().recording);
}

TEST_F(QuavermintAppGuiTest, ACaptureEndedNoticeWithoutATakeOnlyTellsTheUser)
{
    {
        const juce::ScopedLock hold(app.appState().lock);
        app.appState().daemonNoticePending = true;
        app.appState().captureEndedByDaemon = true;
        app.appState().daemonNotice = "The app you were recording quit.";
    }
    app.handleAsyncUpdate();
    ASSERT_EQ(openDialogs(), 1);
    EXPECT_EQ(topDialogTitle(), "Recording stopped");
    EXPECT_TRUE(topDialogFits());
    const juce::ScopedLock hold(app.appState().lock);
    EXPECT_FALSE(app.appState().daemonNoticePending);
    EXPECT_FALSE(app.appState().captureEndedByDaemon);
}

} // namespace
} // namespace quavermint
