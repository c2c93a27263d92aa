// The global hot key on a real X server (Xvfb with openbox): chords typed with xdotool reach the
// grabber whichever window has the focus; a chord another client holds is refused.
#include "app/tray/desktop/HotkeyChord.h"
#include "app/tray/desktop/X11KeyGrabber.h"

#include "support/XvfbDisplay.h"

// gtest before Xlib, whose macros (None, Bool, ...) clash with gtest's names.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace quavermint::hotkey {
namespace {

using Result = X11KeyGrabber::Result;

class GlobalKeyGrab : public testing::Test {
protected:
    // One X server for the suite, started by the first test (a failure to start fails that test).
    static void TearDownTestSuite() { display.reset(); }

    std::unique_ptr<X11KeyGrabber> grabberOwner;
    int presses = 0;

    void SetUp() override {
        if (!display) {
            ASSERT_NO_THROW(display = std::make_unique<test::XvfbDisplay>());
        }
        grabberOwner = std::make_unique<X11KeyGrabber>(display->name().c_str());
        ASSERT_TRUE(grabber().hasDisplay());
        grabber().onPressed = [this] { ++presses; };
    }

    X11KeyGrabber& grabber() { return *grabberOwner; }

    // One xdotool run types all `keys` in order ("ctrl+alt+r", "Num_Lock", ...).
    void type(std::vector<std::string> keys) {
        keys.insert(keys.begin(), {"xdotool", "key"});
        ASSERT_EQ(display->run(keys), 0);
    }

    // What the event loop does: waits for the descriptor, then reads, until `count` presses came
    // (the deadline only ends a hang). Keys typed by one xdotool run arrive in order, so a test
    // that ends its keys with the grabbed chord knows every key before it has been seen.
    void waitForPresses(int count) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (presses < count && std::chrono::steady_clock::now() < end) {
            pollfd fd{grabber().connectionFd(), POLLIN, 0};
            if (poll(&fd, 1, 1000) > 0) {
                grabber().dispatchPendingEvents();
            }
        }
        grabber().heldModifiers(); // a round trip: anything else already sent is read too
        grabber().dispatchPendingEvents();
    }

    static inline std::unique_ptr<test::XvfbDisplay> display;
};

TEST_F(GlobalKeyGrab, TheDefaultChordFiresOncePerPress) {
    ASSERT_EQ(grabber().grab(kDefaultModifiers, kDefaultKey), Result::grabbed);
    type({"ctrl+alt+r"});
    waitForPresses(1);
    EXPECT_EQ(presses, 1);
    type({"ctrl+alt+r", "ctrl+alt+r"});
    waitForPresses(3);
    EXPECT_EQ(presses, 3);
}

TEST_F(GlobalKeyGrab, EventsArriveOnTheConnectionsDescriptor) {
    ASSERT_EQ(grabber().grab(kControl | kShift, '5'), Result::grabbed);
    type({"ctrl+shift+5"});
    waitForPresses(1);
    EXPECT_EQ(presses, 1);
}

TEST_F(GlobalKeyGrab, OtherChordsAndPlainKeysDoNotFire) {
    ASSERT_EQ(grabber().grab(kDefaultModifiers, kDefaultKey), Result::grabbed);
    type({"ctrl+r", "alt+r", "ctrl+alt+shift+r", "r", "ctrl+alt+t", "super+ctrl+alt+r", "ctrl+alt+r"});
    waitForPresses(1);
    EXPECT_EQ(presses, 1) << "only the last, the chord itself";
}

TEST_F(GlobalKeyGrab, FiresWithNumLockAndCapsLockOn) {
    ASSERT_EQ(grabber().grab(kDefaultModifiers, kDefaultKey), Result::grabbed);
    type({"Num_Lock", "Caps_Lock", "ctrl+alt+r", "Caps_Lock", "ctrl+alt+r", "Num_Lock"});
    waitForPresses(2);
    EXPECT_EQ(presses, 2);
}

TEST_F(GlobalKeyGrab, CommandIsTheSuperKey) {
    ASSERT_EQ(grabber().grab(kCommand | kOption, 'K'), Result::grabbed);
    type({"super+alt+k"});
    waitForPresses(1);
    EXPECT_EQ(presses, 1);
}

TEST_F(GlobalKeyGrab, AChordAnotherClientHoldsIsRefusedAndNothingStaysGrabbed) {
    Display* other = XOpenDisplay(display->name().c_str());
    ASSERT_NE(other, nullptr);
    const KeyCode r = XKeysymToKeycode(other, 'R');
    XGrabKey(other, r, ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);

    EXPECT_EQ(grabber().grab(kDefaultModifiers, kDefaultKey), Result::taken);
    EXPECT_FALSE(grabber().isGrabbed());

    XCloseDisplay(other); // its grabs go with it
    EXPECT_EQ(grabber().grab(kDefaultModifiers, kDefaultKey), Result::grabbed)
        << "none of our four grabs was left behind to clash with";
    type({"ctrl+alt+r"});
    waitForPresses(1);
    EXPECT_EQ(presses, 1);
}

TEST_F(GlobalKeyGrab, UngrabLetsTheChordGoAndAnotherClientTakeIt) {
    ASSERT_EQ(grabber().grab(kDefaultModifiers, kDefaultKey), Result::grabbed);
    grabber().ungrab();
    EXPECT_FALSE(grabber().isGrabbed());
    X11KeyGrabber other(display->name().c_str());
    EXPECT_EQ(other.grab(kDefaultModifiers, kDefaultKey), Result::grabbed);
    int otherPresses = 0;
    other.onPressed = [&] { ++otherPresses; };
    ASSERT_EQ(grabber().grab(kControl, 'U'), Result::grabbed);
    type({"ctrl+alt+r", "ctrl+u"});
    waitForPresses(1);
    other.dispatchPendingEvents();
    EXPECT_EQ(presses, 1) << "only ctrl+u: the released chord no longer reaches us";
    EXPECT_EQ(otherPresses, 1);
}

TEST_F(GlobalKeyGrab, ARegrabReplacesTheChord) {
    ASSERT_EQ(grabber().grab(kDefaultModifiers, kDefaultKey), Result::grabbed);
    ASSERT_EQ(grabber().grab(kControl, '9'), Result::grabbed);
    type({"ctrl+alt+r", "ctrl+9"});
    waitForPresses(1);
    EXPECT_EQ(presses, 1);
}

TEST_F(GlobalKeyGrab, UnsupportedKeysAreRefusedAndDropTheOldGrab) {
    ASSERT_EQ(grabber().grab(kDefaultModifiers, kDefaultKey), Result::grabbed);
    EXPECT_EQ(grabber().grab(6, '#'), Result::unsupportedKey);
    EXPECT_FALSE(grabber().isGrabbed());
    EXPECT_EQ(grabber().grab(6, 'a'), Result::unsupportedKey) << "lower case is never stored";
}

TEST_F(GlobalKeyGrab, HeldModifiersAreReadFromTheServer) {
    ASSERT_EQ(display->run({"xdotool", "keydown", "super", "keydown", "alt"}), 0);
    EXPECT_EQ(grabber().heldModifiers(), kCommand | kOption);
    ASSERT_EQ(display->run({"xdotool", "keyup", "alt", "keyup", "super"}), 0);
    EXPECT_EQ(grabber().heldModifiers(), 0u);
}

TEST(GlobalKeyGrabWithoutDisplay, ReportsNoDisplay) {
    X11KeyGrabber grabber(":999999");
    EXPECT_FALSE(grabber.hasDisplay());
    EXPECT_EQ(grabber.connectionFd(), -1);
    EXPECT_EQ(grabber.grab(kDefaultModifiers, kDefaultKey), Result::noDisplay);
    grabber.dispatchPendingEvents();
    EXPECT_EQ(grabber.heldModifiers(), 0u);
}

} // namespace
} // namespace quavermint::hotkey
