// The welcome window on a real X server (Xvfb with openbox): it opens centred and in front, Skip and
// Get Started raise onDone once and then close it, and the title bar's close only closes it.
#include "app/tray/welcome/WelcomeWindow.h"

#include "app/picker/PickerGuiHarness.h"
#include "support/TempDir.h"
#include "support/XvfbDisplay.h"
#include "support/layout/FaceLayoutCheck.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace quavermint {
namespace {

// Fixture that shares one X server among all its tests but starts and stops JUCE for each of them.
class WelcomeWindowOnX : public testing::Test {
protected:
    static void TearDownTestSuite() { display.reset(); }

    void SetUp() override
    {
        // The server is started by the first test that needs it. If that fails, the fatal
        // assertion in SetUp keeps the test body from running without a display.
        if (!display) {
            ASSERT_NO_THROW(display = std::make_unique<test::XvfbDisplay>());
        }
        // DISPLAY has to name the server before JUCE is initialised, since JUCE opens its
        // connection from that variable.
        displayEnv = std::make_unique<test::ScopedEnv>("DISPLAY", display->name().c_str());
        juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    void TearDown() override
    {
        // The reverse of SetUp: JUCE lets go of the display while DISPLAY still names it, and then
        // the old value comes back.
        juce.reset();
        displayEnv.reset();
    }

    // Static, so it outlives the single tests. TearDownTestSuite releases it after the last one
    // instead of leaving it to the end of the program.
    static inline std::unique_ptr<test::XvfbDisplay> display;
    std::unique_ptr<test::ScopedEnv> displayEnv;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

TEST_F(WelcomeWindowOnX, OpensCentredWithTheFirstPage)
{
    WelcomeWindow window("");
    EXPECT_TRUE(window.isShowing());
    EXPECT_EQ(window.getName(), "Welcome to Quavermint");
    EXPECT_EQ(window.content().step(), 0);
    EXPECT_EQ(window.content().getWidth(), 520);
    EXPECT_EQ(window.content().getHeight(), 580);
    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    // Compared with the user area, not the whole screen, and with two pixels of slack for rounding
    // and the window frame.
    EXPECT_NEAR(window.getBounds().getCentreX(), screen.getCentreX(), 2);
    // The X server and the window manager answer asynchronously, so messages are pumped until the
    // content shows. The posted ones are then run before the layout is judged.
    test::runMessagesUntil([&] { return window.content().isShowing(); });
    test::runPostedMessages();
    EXPECT_TRUE(test::faceFits("welcome window, first page", window));
    if (const char* dir = std::getenv("QM_SNAPSHOT_DIR")) {
        // Takes the root window, so the picture shows the whole screen with the title bar and the
        // window's position.
        display->run({"import", "-window", "root", std::string(dir) + "/welcome-window-screen.png"});
    }
}

TEST_F(WelcomeWindowOnX, GetStartedRaisesDoneOnceThenCloses)
{
    WelcomeWindow window("");
    std::vector<std::string> calls;
    window.onDone = [&] { calls.push_back("done"); };
    window.onClosed = [&] { calls.push_back("closed"); };
    // Three clicks turn the pages and the fourth is Get Started. Recording both callbacks in one
    // list checks their order as well as their number.
    for (int i = 0; i < 4; ++i) {
        window.content().nextButton().onClick();
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"done", "closed"}));
    EXPECT_FALSE(window.isVisible());
}

TEST_F(WelcomeWindowOnX, SkipRaisesDoneAndTheCloseButtonOnlyCloses)
{
    WelcomeWindow skipped("");
    int done = 0;
    int closed = 0;
    skipped.onDone = [&] { ++done; };
    skipped.onClosed = [&] { ++closed; };
    skipped.content().skipButton().onClick();
    EXPECT_EQ(done, 1);
    EXPECT_EQ(closed, 1);

    // The counters are shared with the first window, so after this one closes done must still be 1
    // while closed goes from 1 to 2.
    WelcomeWindow closedByTitle("");
    closedByTitle.onDone = [&] { ++done; };
    closedByTitle.onClosed = [&] { ++closed; };
    closedByTitle.closeButtonPressed();
    EXPECT_EQ(done, 1) << "closing is not done";
    EXPECT_EQ(closed, 2);
    EXPECT_FALSE(closedByTitle.isVisible());
}

} // namespace
} // namespace quavermint
