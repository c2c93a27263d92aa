// The popup panel as a real window on an X server of its own (Xvfb with openbox): it hides when
// the keyboard focus leaves it, also when a child of it held the focus, and the picker's larger
// window keeps the panel's right edge and top and gives the old place back when it closes, also when
// the window manager falls behind, and it stays where the user moves it.
#include "PanelFixture.h"
#include "support/TempDir.h"
#include "support/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>

namespace quavermint::test {
namespace {

using namespace std::chrono_literals;

class PanelWindow : public testing::Test {
protected:
    static void TearDownTestSuite() { display.reset(); }

    void SetUp() override {
        if (!display) {
            ASSERT_NO_THROW(display = std::make_unique<XvfbDisplay>());
        }
        displayEnv = std::make_unique<ScopedEnv>("DISPLAY", display->name().c_str());
        juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        juce::LookAndFeel::setDefaultLookAndFeel(&look);
        panel = std::make_unique<TrayPopupPanel>(state, panelServices());
        state.connected = true;
        refreshPanel(*panel, state);
    }
    void TearDown() override {
        other.reset();
        panel.reset();
        runPostedMessages();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        juce.reset();
        displayEnv.reset();
    }

    void showPanelAt(int x, int y) {
        panel->setTopLeftPosition(x, y);
        panel->addToDesktop(0);
        panel->setVisible(true);
        panel->toFront(true);
        // Asked again until it holds: on a busy machine the window manager may not yet manage the
        // window when it is first brought to the front, and then gives it no focus, or it places
        // the window itself.
        const juce::Point<int> place(x, y);
        ASSERT_TRUE(runMessagesUntil(
            [&] {
                const bool placed = panel->getScreenPosition() == place;
                if (placed && panel->hasKeyboardFocus(true)) {
                    return true;
                }
                if (!placed) {
                    panel->setTopLeftPosition(place);
                }
                panel->toFront(true);
                return false;
            },
            10s))
            << "the panel takes the focus at " << x << "," << y;
    }

    // Another window of the desktop, to which the focus moves.
    void showOtherWindow() {
        other = std::make_unique<juce::Component>();
        other->setWantsKeyboardFocus(true);
        other->setBounds(100, 500, 200, 120);
        other->addToDesktop(0);
        other->setVisible(true);
    }

    // Moves the focus to the other window until the panel hides; false when it stays. Asked again
    // while it waits: the server refuses the focus to a window the window manager has not mapped
    // yet.
    bool focusOtherWindowHidesThePanel() {
        return runMessagesUntil(
            [&] {
                if (!panel->isVisible()) {
                    return true;
                }
                if (!other->hasKeyboardFocus(true)) {
                    other->toFront(true);
                    other->grabKeyboardFocus();
                }
                return false;
            },
            10s);
    }

    // True once the panel has stood at `bounds` for `steady` on end (within ten seconds): the
    // window manager may still report steps on the way before it is there.
    bool keepsFor(juce::Rectangle<int> bounds, std::chrono::milliseconds steady) {
        std::optional<std::chrono::steady_clock::time_point> since;
        return runMessagesUntil(
            [&] {
                const auto now = std::chrono::steady_clock::now();
                if (panel->getScreenBounds() != bounds) {
                    since.reset();
                    return false;
                }
                since = since.value_or(now);
                return now - *since >= steady;
            },
            10s);
    }

    static inline std::unique_ptr<XvfbDisplay> display;
    std::unique_ptr<ScopedEnv> displayEnv;
    ScopedHome home;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
    QuavermintLookAndFeel look;
    AppState state;
    std::unique_ptr<TrayPopupPanel> panel;
    std::unique_ptr<juce::Component> other;
};

TEST_F(PanelWindow, HidesWhenAnotherWindowTakesTheFocus) {
    showPanelAt(900, 40);
    showOtherWindow();
    EXPECT_TRUE(focusOtherWindowHidesThePanel());
}

TEST_F(PanelWindow, AChildTakingTheFocusKeepsThePanelAndItsLossStillHidesIt) {
    // The other window comes first, so the window manager has placed it before the panel holds
    // the focus and cannot hand the focus to it in the middle of the test.
    showOtherWindow();
    showPanelAt(900, 40);
    auto& button = panel->getSettingsButton();
    // Asked again until it holds: a grab while the server's focus is briefly elsewhere (the window
    // manager still settling the panel) only asks for the focus, and the panel, not the button,
    // gets it back.
    ASSERT_TRUE(runMessagesUntil(
        [&] {
            if (button.hasKeyboardFocus(false)) {
                return true;
            }
            button.grabKeyboardFocus();
            return false;
        },
        10s))
        << (panel->isVisible() ? "the button takes the focus" : "the panel hid before its button had the focus");
    // Longer than the panel's 50 ms grace: a wrong hide would have happened by now.
    EXPECT_FALSE(runMessagesUntil([&] { return !panel->isVisible(); }, 300ms)) << "focus inside the panel";

    EXPECT_TRUE(focusOtherWindowHidesThePanel()) << "focusLost went to the button only; the panel still hides";
}

TEST_F(PanelWindow, ThePickerKeepsTheRightEdgeAndTopAndClosingGoesBack) {
    showPanelAt(900, 40);
    const auto before = panel->getScreenBounds();
    panel->setPickerOpen(true);
    EXPECT_EQ(panel->getScreenBounds(), juce::Rectangle<int>(before.getRight() - 600, 40, 600, 640));
    panel->setPickerOpen(false);
    // The window manager may still report the places it went through on the way.
    runMessagesUntil([&] { return panel->getScreenBounds() == before; }, 10s);
    EXPECT_EQ(panel->getScreenBounds(), before) << "back to the old place though the size changed twice";
}

TEST_F(PanelWindow, AWindowManagerThatFallsBehindLeavesTheClosedPanelWhereItWas) {
    showPanelAt(900, 40);
    const auto before = panel->getScreenBounds();
    display->pauseWindowManager(); // the panel's requests wait for it now
    panel->setPickerOpen(true);
    runMessagesUntil([] { return false; }, 200ms); // JUCE sends the request
    panel->setPickerOpen(false);
    runMessagesUntil([] { return false; }, 200ms);
    // It now carries out the picker's request after the panel has closed, then the closed panel's.
    display->resumeWindowManager();
    EXPECT_TRUE(keepsFor(before, 1s)) << "ended at " << panel->getScreenBounds().toString();
}

TEST_F(PanelWindow, MovedByTheUserRightAfterThePickerClosedItStaysThere) {
    showPanelAt(900, 40);
    const auto before = panel->getScreenBounds();
    panel->setPickerOpen(true);
    panel->setPickerOpen(false);
    ASSERT_TRUE(keepsFor(before, 200ms));
    const auto window = std::to_string(reinterpret_cast<std::uintptr_t>(panel->getWindowHandle()));
    ASSERT_EQ(display->run({"xdotool", "windowmove", window, "200", "100"}), 0);
    EXPECT_TRUE(keepsFor(before.withPosition(200, 100), 1s)) << "ended at " << panel->getScreenBounds().toString();
}

} // namespace
} // namespace quavermint::test
