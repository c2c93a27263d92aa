// The capture button as JUCE drives it, without a display: clicks, JUCE key presses (with Super
// read on the side, as JUCE never reports it), the outline while listening, the rejection timer.
#include "app/tray/desktop/HotkeyCaptureButton.h"
#include "platform/os/ManualExecutor.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>
#include <vector>

namespace quavermint {
namespace {

using namespace std::chrono_literals;

// Drives the capture button through JUCE's own entry points, clicks and key presses, and checks
// both what it reports and what it draws. The button gets a manual clock and a lambda that reads
// superDown, so a test moves time and holds Super by hand. Reported chords and capture mode
// changes collect in two vectors, which the tests compare as whole lists, so an extra report fails
// as well as a missing one. The binding set at the start is what the label returns to when
// listening ends without a new chord.
class CaptureButtonComponent : public testing::Test {
protected:
    // Members are built in this order and destroyed in reverse: DISPLAY has to be gone before JUCE
    // starts, and the button has to go before the clock and JUCE do.
    test::ScopedEnv noDisplay{"DISPLAY", nullptr};
    juce::ScopedJuceInitialiser_GUI juce;
    os::ManualExecutor timers;
    bool superDown = false;
    HotkeyCaptureButton button{timers, [this] { return superDown; }};
    std::vector<std::pair<unsigned, int>> chords;
    std::vector<bool> modes;

    void SetUp() override {
        button.onChordChanged = [this](unsigned mods, int key) { chords.emplace_back(mods, key); };
        button.onCaptureModeChanged = [this](bool on) { modes.push_back(on); };
        // Modifiers are a bit set: 6 is 2 (Ctrl) plus 4 (Alt), so the label starts as Ctrl+Alt+R.
        button.setDisplayedBinding(6, 'R');
        button.setSize(180, 28);
    }

    // The text character is passed as 0, so the button has only the key code to work from. The
    // result tells whether the button took the key.
    bool press(int code, juce::ModifierKeys mods = {}) { return button.keyPressed(juce::KeyPress(code, mods, 0)); }

    juce::Image snapshot() { return button.createComponentSnapshot(button.getLocalBounds(), true, 1.0f); }

    // Saves a picture for a person to look at when QM_SNAPSHOT_DIR names a folder.
    static void keep(const juce::Image& image, const char* name) {
        if (const char* dir = std::getenv("QM_SNAPSHOT_DIR")) {
            juce::File file(juce::String(dir) + "/" + name);
            // A FileOutputStream continues at the end of an existing file, so an old picture has
            // to go first or the new PNG would follow its bytes.
            file.deleteFile();
            juce::FileOutputStream out(file);
            juce::PNGImageFormat().writeImageToStream(image, out);
        }
    }
};

TEST_F(CaptureButtonComponent, ShowsTheChordAndThePromptWhileListening) {
    EXPECT_EQ(button.getButtonText(), juce::String("Ctrl+Alt+R"));
    keep(snapshot(), "hotkey-button-idle.png");
    button.clicked();
    EXPECT_TRUE(button.isCapturing());
    EXPECT_EQ(button.getButtonText(), HotkeyCaptureButton::promptText());
    keep(snapshot(), "hotkey-button-capturing.png");
    EXPECT_EQ(modes, (std::vector<bool>{true}));
}

TEST_F(CaptureButtonComponent, DrawsTheBlueOutlineOnlyWhileListening) {
    // Counts the bluish pixels in the top three rows, 540 in all at a width of 180. Greys have
    // equal channels and never pass the margin of 80.
    auto blueOnEdge = [this] {
        const juce::Image image = snapshot();
        int blue = 0;
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < image.getWidth(); ++x) {
                const juce::Colour c = image.getPixelAt(x, y);
                blue += (c.getBlue() > c.getRed() + 80) ? 1 : 0;
            }
        }
        return blue;
    };
    EXPECT_EQ(blueOnEdge(), 0);
    button.enterCaptureMode();
    EXPECT_GT(blueOnEdge(), 100);
    button.exitCaptureMode(true);
    EXPECT_EQ(blueOnEdge(), 0);
}

TEST_F(CaptureButtonComponent, JuceKeysBecomeTheChordWithSuperFromTheSide) {
    button.enterCaptureMode();
    EXPECT_TRUE(press('K', juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::altModifier));
    // Taking a chord ended capture mode, so it has to be entered again for the second one.
    button.enterCaptureMode();
    // Super comes only from this flag: the press below carries Alt alone, yet 4 (Alt) plus 8
    // (Super) is reported as 12.
    superDown = true;
    EXPECT_TRUE(press('k', juce::ModifierKeys::altModifier));
    EXPECT_EQ(chords, (std::vector<std::pair<unsigned, int>>{{6, 'K'}, {12, 'K'}}));
    EXPECT_EQ(button.getButtonText(), juce::String("Alt+Super+K"));
}

TEST_F(CaptureButtonComponent, BackspaceAndDeleteClear) {
    for (const int key : {juce::KeyPress::backspaceKey, juce::KeyPress::deleteKey}) {
        // Clearing ends capture mode too, so each key needs its own start.
        button.enterCaptureMode();
        EXPECT_TRUE(press(key));
    }
    EXPECT_EQ(chords, (std::vector<std::pair<unsigned, int>>{{0, 0}, {0, 0}}));
    EXPECT_EQ(button.getButtonText(), juce::String::fromUTF8("None \u00b7 click to set"));
}

TEST_F(CaptureButtonComponent, RejectsForExactly1200ms) {
    button.enterCaptureMode();
    EXPECT_TRUE(press('A', juce::ModifierKeys::shiftModifier));
    EXPECT_EQ(button.getButtonText(), juce::String("Add Ctrl, Alt or Super"));
    keep(snapshot(), "hotkey-button-rejection.png");
    timers.advance(1199ms);
    EXPECT_EQ(button.getButtonText(), juce::String("Add Ctrl, Alt or Super"));
    timers.advance(1ms);
    EXPECT_EQ(button.getButtonText(), HotkeyCaptureButton::promptText());
    EXPECT_TRUE(chords.empty());
}

TEST_F(CaptureButtonComponent, KeysPassThroughWhenNotListening) {
    // False lets JUCE offer the key to other components.
    EXPECT_FALSE(press('K', juce::ModifierKeys::ctrlModifier));
    EXPECT_TRUE(chords.empty());
}

TEST_F(CaptureButtonComponent, EscapeEndsListeningUnchanged) {
    button.enterCaptureMode();
    // Escape counts as taken although it reports no chord.
    EXPECT_TRUE(press(juce::KeyPress::escapeKey));
    EXPECT_FALSE(button.isCapturing());
    EXPECT_TRUE(chords.empty());
    EXPECT_EQ(button.getButtonText(), juce::String("Ctrl+Alt+R"));
}

} // namespace
} // namespace quavermint
