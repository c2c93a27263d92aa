// The permission dialog as a component, without a display: its size and layout with and without the
// pictures, the sound settings button shown only with something to open, its states on the buttons
// and the status line, and its closing, on a manual clock.
#include "app/tray/desktop/PermissionDialog.h"
#include "platform/os/ManualExecutor.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quavermint {
namespace {

using namespace std::chrono_literals;

// Tests the real dialog component: where its parts are placed, how the states show on its buttons,
// and how it closes the window around it. Pictures are plain red images of a chosen size, since
// only their proportions matter to the layout. The fixture counts the three button callbacks and
// passes its manual clock to the dialogs it makes, so delays run at once. For the closing tests
// the dialog is handed over to a window that owns it, and weak pointers show when both are gone.
juce::Image picture(int width, int height) {
    juce::Image image(juce::Image::RGB, width, height, true);
    juce::Graphics(image).fillAll(juce::Colours::red);
    return image;
}

class PermissionDialogComponent : public testing::Test {
protected:
    test::ScopedEnv noDisplay{"DISPLAY", nullptr};
    juce::ScopedJuceInitialiser_GUI juce;
    os::ManualExecutor timers;
    int opens = 0;
    int rechecks = 0;
    int laters = 0;

    // An empty image stands for a missing picture. The settings callback is always set here, so
    // that button is visible in dialogs made this way.
    std::unique_ptr<PermissionDialog> make(juce::Image step1, juce::Image step2) {
        return std::make_unique<PermissionDialog>([this] { ++opens; }, [this] { ++rechecks; }, [this] { ++laters; },
                                                  timers, std::move(step1), std::move(step2));
    }

    static void keep(juce::Component& c, const char* name) {
        if (const char* dir = std::getenv("QM_SNAPSHOT_DIR")) {
            juce::File file(juce::String(dir) + "/" + name);
            file.deleteFile();
            juce::FileOutputStream out(file);
            juce::PNGImageFormat().writeImageToStream(c.createComponentSnapshot(c.getLocalBounds(), true, 1.0f), out);
        }
    }
};

TEST_F(PermissionDialogComponent, TheProgramsOwnDialogHasNoPicturesAndTellsWhatIsTrueHere) {
    PermissionDialog dialog([] {}, [] {}, [] {});
    EXPECT_EQ(dialog.getWidth(), 460);
    EXPECT_EQ(dialog.getHeight(), 196);
    EXPECT_TRUE(dialog.stepImageArea(1).isEmpty());
    EXPECT_TRUE(dialog.stepImageArea(2).isEmpty());
    EXPECT_EQ(dialog.openSettingsButton().getButtonText(), "Open Sound Settings");
    // Only labels are searched; the cast gives null for the buttons and other children, which are
    // skipped.
    for (auto* child : dialog.getChildren()) {
        if (auto* label = dynamic_cast<juce::Label*>(child)) {
            for (const char* word : {"macOS", "System Settings", "Privacy"}) {
                EXPECT_FALSE(label->getText().contains(word)) << label->getText();
            }
        }
    }
    keep(dialog, "permission-dialog.png");
}

TEST_F(PermissionDialogComponent, TheSoundSettingsButtonShowsOnlyWithSomethingToOpen) {
    // An empty function as the first callback means there is nothing to open. That hides this one
    // button and leaves the other two.
    PermissionDialog without({}, [] {}, [] {});
    EXPECT_FALSE(without.openSettingsButton().isVisible());
    EXPECT_TRUE(without.recheckButton().isVisible());
    EXPECT_TRUE(without.laterButton().isVisible());
    keep(without, "permission-dialog-no-sound-settings.png");
    auto with = make({}, {});
    EXPECT_TRUE(with->openSettingsButton().isVisible());
}

TEST_F(PermissionDialogComponent, LaysOutTheSlicesAndTheButtonRow) {
    auto dialog = make(picture(840, 301), picture(420, 100)); // 301 * 420 / 840 = 150.5: rounds to 151
    // Pictures are scaled to 420, the width of 460 less a margin of 20 on each side. The second
    // one is 420 wide already and keeps its height of 100.
    ASSERT_EQ(dialog->getHeight(), 196 + 151 + 100);
    EXPECT_EQ(dialog->stepImageArea(1), juce::Rectangle<int>(20, 96, 420, 151));
    EXPECT_EQ(dialog->stepImageArea(2), juce::Rectangle<int>(20, 96 + 151 + 14, 420, 100));
    // The row starts at 395 and is laid out from the right: Later ends at 440, the recheck button
    // at 368 and the settings button at 248, with 8 between neighbours.
    const int rowY = 96 + 151 + 14 + 100 + 8 + 16 + 10;
    EXPECT_EQ(dialog->laterButton().getBounds(), juce::Rectangle<int>(376, rowY, 64, 30));
    EXPECT_EQ(dialog->recheckButton().getBounds(), juce::Rectangle<int>(256, rowY, 112, 30));
    EXPECT_EQ(dialog->openSettingsButton().getBounds(), juce::Rectangle<int>(20, rowY, 228, 30));
}

TEST_F(PermissionDialogComponent, WithoutPicturesTheSlicesCloseUp) {
    auto dialog = make({}, {});
    EXPECT_EQ(dialog->getWidth(), 460);
    EXPECT_EQ(dialog->getHeight(), 196);
    EXPECT_TRUE(dialog->stepImageArea(1).isEmpty());
    // The row is at 96 + 14 + 8 + 16 + 10 = 144: the same sum as with pictures, less their
    // heights.
    EXPECT_EQ(dialog->laterButton().getBounds(), juce::Rectangle<int>(376, 144, 64, 30)) << "gaps stay, pictures go";
}

TEST_F(PermissionDialogComponent, TheStatesReachTheButtonsAndTheStatusLine) {
    auto dialog = make({}, {});
    dialog->setChecking();
    EXPECT_EQ(dialog->statusText(), "Checking, this takes a few seconds...");
    EXPECT_FALSE(dialog->openSettingsButton().isEnabled());
    EXPECT_FALSE(dialog->recheckButton().isEnabled());
    // Later stays enabled during a check, so the user can leave without waiting for the result.
    EXPECT_TRUE(dialog->laterButton().isEnabled());
    timers.advance(15s);
    EXPECT_EQ(dialog->statusText(), "Couldn't complete the check. Try again.");
    EXPECT_EQ(dialog->statusColour(), juce::Colour(0xffff9800));
    EXPECT_TRUE(dialog->recheckButton().isEnabled());

    dialog->onQuitAndReopen = [] {};
    dialog->setStillBlocked();
    dialog->setStillBlocked();
    EXPECT_EQ(dialog->recheckButton().getButtonText(), "Quit & Reopen");
    keep(*dialog, "permission-dialog-still-blocked.png");
}

TEST_F(PermissionDialogComponent, ButtonsCallTheirCallbacks) {
    auto dialog = make({}, {});
    int reopens = 0;
    // The handlers are called directly because triggerClick only posts a message, and no message
    // loop runs here.
    dialog->openSettingsButton().onClick();
    dialog->recheckButton().onClick();
    dialog->onQuitAndReopen = [&] { ++reopens; };
    dialog->setStillBlocked();
    dialog->setStillBlocked();
    // With the handler set and two blocked results this press goes to the reopen callback, so
    // rechecks stays at 1.
    dialog->recheckButton().onClick();
    dialog->laterButton().onClick(); // no window around it: only the callback
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(rechecks, 1);
    EXPECT_EQ(reopens, 1);
    EXPECT_EQ(laters, 1);
}

TEST_F(PermissionDialogComponent, AGrantClosesItsWindowAfter1600ms) {
    // The last argument keeps the window off the desktop, so it needs no display. It is held by a
    // raw pointer because the dialog's closing deletes it.
    auto* window = new juce::DialogWindow("Quavermint", juce::Colour(PermissionDialog::kBackground), true, false);
    auto dialog = make({}, {});
    // A SafePointer turns null when its component is deleted, so it can be asked after the window
    // has taken the dialog and destroyed it.
    juce::Component::SafePointer<PermissionDialog> weak(dialog.get());
    // The window becomes the owner of the dialog, so deleting the window deletes the dialog as
    // well.
    window->setContentOwned(dialog.release(), true);
    juce::Component::SafePointer<juce::DialogWindow> weakWindow(window);
    weak->setGranted();
    EXPECT_EQ(weak->statusColour(), juce::Colour(0xff4caf50));
    timers.advance(1599ms);
    EXPECT_NE(weakWindow.getComponent(), nullptr);
    timers.advance(1ms);
    EXPECT_EQ(weakWindow.getComponent(), nullptr);
    EXPECT_EQ(weak.getComponent(), nullptr) << "the dialog went with its window";
}

TEST_F(PermissionDialogComponent, LaterClosesItsWindowAfterTheCallback) {
    auto* window = new juce::DialogWindow("Quavermint", juce::Colour(PermissionDialog::kBackground), true, false);
    auto dialog = make({}, {});
    juce::Component::SafePointer<PermissionDialog> weak(dialog.get());
    window->setContentOwned(dialog.release(), true);
    // The window and the dialog are gone by the time this call returns, so afterwards only the
    // fixture's counter and the weak pointer may be read.
    weak->laterButton().onClick();
    EXPECT_EQ(laters, 1);
    EXPECT_EQ(weak.getComponent(), nullptr);
}

} // namespace
} // namespace quavermint
