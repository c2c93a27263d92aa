// The record hot key in JUCE's message loop on a real X server (Xvfb with openbox): a chord typed
// with xdotool calls onPressed on the message thread; a chord another client holds is refused with
// the warning the application logs.
#include "app/tray/desktop/GlobalHotkey.h"

#include "support/ChildProcess.h"
#include "support/LogLineCapture.h"
#include "support/MessageLoop.h"
#include "support/TempDir.h"
#include "support/XvfbDisplay.h"

// gtest and JUCE before Xlib, whose macros (None, Bool, ...) clash with their names.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <X11/Xlib.h>

#include <memory>
#include <string>
#include <vector>

namespace quavermint {
namespace {

class GlobalHotkeyOnX : public testing::Test {
protected:
    static void TearDownTestSuite() { display.reset(); }

    void SetUp() override {
        if (!display) {
            ASSERT_NO_THROW(display = std::make_unique<test::XvfbDisplay>());
        }
        displayEnv = std::make_unique<test::ScopedEnv>("DISPLAY", display->name().c_str());
        juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    void TearDown() override {
        juce.reset();
        displayEnv.reset();
    }

    // Types `keys` in another process while the message loop runs; returns once onPressed ran (or
    // after a deadline that only ends a hang).
    void typeAndRunLoop(GlobalHotkey& hotkey, std::vector<std::string> keys) {
        auto* messages = juce::MessageManager::getInstance();
        hotkey.onPressed = [this, messages] {
            ++presses;
            onMessageThread = messages->isThisTheMessageThread();
        };
        keys.insert(keys.begin(), {"xdotool", "key"});
        test::ChildProcess xdotool({keys, {{"DISPLAY", display->name()}}, {}, false, false});
        test::runMessagesUntil([this] { return presses > 0; });
        xdotool.waitExit();
        test::runPostedMessages(); // a press that came late still counts
    }

    static inline std::unique_ptr<test::XvfbDisplay> display;
    std::unique_ptr<test::ScopedEnv> displayEnv;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
    int presses = 0;
    bool onMessageThread = false;
};

TEST_F(GlobalHotkeyOnX, TheChordCallsOnPressedOnTheMessageThread) {
    GlobalHotkey hotkey;
    ASSERT_TRUE(hotkey.setBinding(GlobalHotkey::defaultModifiers(), 'R'));
    EXPECT_TRUE(hotkey.isRegistered());
    EXPECT_EQ(hotkey.describeBinding(), "Ctrl+Alt+R");
    typeAndRunLoop(hotkey, {"ctrl+alt+r"});
    EXPECT_EQ(presses, 1);
    EXPECT_TRUE(onMessageThread);
}

TEST_F(GlobalHotkeyOnX, AChordTakenByAnotherClientIsRefusedWithTheWarning) {
    test::LogLineCapture log;
    Display* other = XOpenDisplay(display->name().c_str());
    ASSERT_NE(other, nullptr);
    XGrabKey(other, XKeysymToKeycode(other, 'K'), ControlMask, DefaultRootWindow(other), False, GrabModeAsync,
             GrabModeAsync);
    XSync(other, False);

    GlobalHotkey hotkey;
    ASSERT_TRUE(hotkey.setBinding(GlobalHotkey::defaultModifiers(), 'R'));
    EXPECT_FALSE(hotkey.setBinding(2, 'K'));
    EXPECT_FALSE(hotkey.isRegistered()) << "the chord registered before is gone too";
    EXPECT_EQ(hotkey.describeBinding(), "");
    EXPECT_EQ(log.count("GlobalHotkey: XGrabKey failed (BadAccess) \u2014 chord may be taken",
                        spdlog::level::warn), 1);
    XCloseDisplay(other);
}

TEST_F(GlobalHotkeyOnX, UnsupportedKeysFailSilently) {
    test::LogLineCapture log;
    GlobalHotkey hotkey;
    ASSERT_TRUE(hotkey.setBinding(6, 'R'));
    EXPECT_FALSE(hotkey.setBinding(6, 35));
    EXPECT_FALSE(hotkey.isRegistered());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(GlobalHotkeyOnX, ClearedTheChordNoLongerFiresAndCanBeBoundAgain) {
    GlobalHotkey hotkey;
    ASSERT_TRUE(hotkey.setBinding(6, 'R'));
    hotkey.clear();
    EXPECT_FALSE(hotkey.isRegistered());
    ASSERT_TRUE(hotkey.setBinding(9, '4'));
    typeAndRunLoop(hotkey, {"ctrl+alt+r", "shift+super+4"});
    EXPECT_EQ(presses, 1) << "only the new chord";
}

TEST(GlobalHotkeyWithoutDisplay, SaysTheDisplayCouldNotBeOpened) {
    test::ScopedEnv noDisplay("DISPLAY", ":999999");
    juce::ScopedJuceInitialiser_GUI juce;
    test::LogLineCapture log;
    GlobalHotkey hotkey;
    EXPECT_FALSE(hotkey.setBinding(6, 'R'));
    EXPECT_EQ(log.count("GlobalHotkey: XOpenDisplay failed (no X display)", spdlog::level::err), 1);
}

} // namespace
} // namespace quavermint
