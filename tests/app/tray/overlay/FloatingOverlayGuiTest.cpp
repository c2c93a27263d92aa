// The floating recorder as a real window on an X server of its own (Xvfb with openbox): hidden with
// its own "×" while the mouse was over it and shown again from the menu, it shows no "×" until the
// mouse comes back.
#include "app/tray/overlay/FloatingOverlay.h"

#include "support/MessageLoop.h"
#include "support/TempDir.h"
#include "support/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <memory>

namespace quavermint {
namespace {

class OverlayWindow : public testing::Test {
protected:
    test::XvfbDisplay display;
    test::ScopedEnv displayEnv{"DISPLAY", display.name().c_str()};
    juce::ScopedJuceInitialiser_GUI juce;
    QuavermintLookAndFeel look;
    AppState state;
    std::unique_ptr<FloatingOverlay> overlay;

    void SetUp() override
    {
        juce::LookAndFeel::setDefaultLookAndFeel(&look);
        state.connected = true;
        overlay = std::make_unique<FloatingOverlay>(state);
        overlay->updateFromState(state);
    }
    void TearDown() override
    {
        if (overlay->isOnDesktop()) {
            overlay->removeFromDesktop();
        }
        overlay.reset();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    // As the application shows and hides it.
    void show()
    {
        overlay->addToDesktop(juce::ComponentPeer::windowIsTemporary);
        overlay->setTopLeftPosition(200, 600);
        overlay->setVisible(true);
    }
    void hide()
    {
        overlay->removeFromDesktop();
        overlay->setVisible(false);
    }
};

TEST_F(OverlayWindow, ShownAgainAfterItsCloseButtonHidItTheCloseButtonStaysHidden)
{
    show();
    ASSERT_TRUE(overlay->isTimerRunning());
    overlay->setHoveringForTest(true); // the mouse on its way to the "×"
    ASSERT_TRUE(overlay->closeButtonForTest().isVisible());

    hide();
    show();
    test::runPostedMessages();
    EXPECT_FALSE(overlay->closeButtonForTest().isVisible()) << "a stale \"×\" with no mouse over the overlay";
}

} // namespace
} // namespace quavermint
