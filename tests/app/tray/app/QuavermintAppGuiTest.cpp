// The application object in-process, without its start-up: the dialogs its actions and updates
// open, on a display of the test's own.
#include "app/tray/app/QuavermintApp.h"
#include "app/tray/panel/QuavermintLookAndFeel.h"

#include "support/Eventually.h"
#include "support/TempDir.h"
#include "support/XvfbDisplay.h"
#include "support/layout/FaceLayoutCheck.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace juce {
// JUCE's own step of its Linux message loop (juce_linux_Messaging.cpp): one message or none.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace quavermint {
namespace {

// The application's look as the default for the test's life, as the application installs it.
struct LookInstalled {
    LookInstalled() { juce::LookAndFeel::setDefaultLookAndFeel(&look); }
    ~LookInstalled() { juce::LookAndFeel::setDefaultLookAndFeel(nullptr); }
    QuavermintLookAndFeel look;
};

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
    // With QUAVERMINT_SNAPSHOT_DIR set, the message box in front as a PNG file of that name.
    void keepTopDialog(const char* name) const
    {
        const char* folder = std::getenv("QUAVERMINT_SNAPSHOT_DIR");
        auto* top = juce::ModalComponentManager::getInstance()->getModalComponent(0);
        if (folder == nullptr || top == nullptr) {
            return;
        }
        const juce::File file = juce::File(juce::String::fromUTF8(folder)).getChildFile(juce::String(name) + ".png");
        file.deleteFile();
        juce::FileOutputStream out(file);
        juce::PNGImageFormat().writeImageToStream(top->createComponentSnapshot(top->getLocalBounds(), true, 1.0f), out);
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
    LookInstalled look; // as the application installs it at start-up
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

// The on-demand question links to the guide on on-demand mode, which opens through the desktop's
// xdg-open (here a stand-in on PATH that notes the address it was given).
TEST_F(QuavermintAppGuiTest, TheOnDemandQuestionLinksToItsGuide)
{
    const auto bin = home.path() / "bin";
    const auto opened = home.path() / "opened";
    std::filesystem::create_directories(bin);
    {
        std::ofstream script(bin / "xdg-open");
        script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << opened.string() << "'\n";
    }
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    test::ScopedEnv path{"PATH", (bin.string() + ":/usr/bin:/bin").c_str()};

    app.requestDaemonModeChange("on-demand");
    ASSERT_EQ(openDialogs(), 1);
    EXPECT_EQ(topDialogTitle(), "Switch to On-Demand Mode?");
    EXPECT_TRUE(topDialogFits());
    keepTopDialog("on-demand-question");
    juce::HyperlinkButton* link = nullptr;
    for (auto* child : juce::ModalComponentManager::getInstance()->getModalComponent(0)->getChildren()) {
        link = link != nullptr ? link : dynamic_cast<juce::HyperlinkButton*>(child);
    }
    ASSERT_NE(link, nullptr) << "no link in the question";
    EXPECT_EQ(link->getButtonText(), juce::String::fromUTF8("Learn more about On-Demand mode \xe2\x86\x97"));
    EXPECT_EQ(link->getWidth(), 550);
    EXPECT_EQ(link->getHeight(), 20);
    EXPECT_EQ(link->getJustificationType().getOnlyHorizontalFlags(), juce::Justification::left);

    link->onClick();
    EXPECT_TRUE(test::eventually([&] { return std::filesystem::exists(opened); }));
    std::ifstream file(opened);
    const std::string address((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(address, std::string(QUAVERMINT_TEST_SITE_ADDRESS) + "/guides/on-demand-mode");
}

} // namespace
} // namespace quavermint
