// Message boxes as the application's look draws them, laid out for a display of the test's own
// (Xvfb): the icon stands in its own column left of the text, not over the title's first letters,
// and every text shows whole. With QUAVERMINT_SNAPSHOT_DIR set, each box is kept as a PNG file.
#include "app/tray/panel/QuavermintLookAndFeel.h"
#include "PanelTestHarness.h"
#include "support/TempDir.h"
#include "support/XvfbDisplay.h"
#include "support/layout/FaceLayoutCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace quavermint::test {
namespace {

// A colour that is no grey: the icons' amber, blue or red and JUCE's own cyan; text and background
// are greys.
bool coloured(juce::Colour colour) {
    const int high = std::max({colour.getRed(), colour.getGreen(), colour.getBlue()});
    const int low = std::min({colour.getRed(), colour.getGreen(), colour.getBlue()});
    return high - low > 40;
}

struct BoxCase {
    const char* why;
    juce::MessageBoxIconType icon;
    const char* title;
    const char* message;
};

class MessageBoxLook : public testing::TestWithParam<BoxCase> {
protected:
    static void TearDownTestSuite() { display.reset(); }
    void SetUp() override {
        if (!display) {
            ASSERT_NO_THROW(display = std::make_unique<XvfbDisplay>()); // the screen a box is laid out for
        }
        displayEnv = std::make_unique<ScopedEnv>("DISPLAY", display->name().c_str());
        juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        juce::LookAndFeel::setDefaultLookAndFeel(&look);
    }
    void TearDown() override {
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        juce.reset();
        displayEnv.reset();
    }

    static inline std::unique_ptr<XvfbDisplay> display;
    std::unique_ptr<ScopedEnv> displayEnv;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
    QuavermintLookAndFeel look;
};

// The icon in its own column, the title's first letters clear of it, and every text whole.
TEST_P(MessageBoxLook, TheIconStandsLeftOfTheTextNotOverIt) {
    const BoxCase& c = GetParam();
    juce::AlertWindow box(c.title, c.message, c.icon);
    box.addButton("OK", 0);
    const juce::Image image = box.createComponentSnapshot(box.getLocalBounds(), true, 1.0f);
    keepSnapshot(image, juce::String("message-box-") + c.why);

    const auto iconArea = QuavermintLookAndFeel::alertIconArea(box.getLocalBounds().reduced(1)).toNearestInt();
    bool iconShows = false;
    for (int y = iconArea.getY(); y < iconArea.getBottom(); ++y) {
        for (int x = iconArea.getX(); x < iconArea.getRight(); ++x) {
            iconShows = iconShows || coloured(image.getPixelAt(x, y));
        }
    }
    EXPECT_TRUE(iconShows) << c.why;
    const int textLeft = QuavermintLookAndFeel::kAlertIconColumn;
    for (int y = QuavermintLookAndFeel::kAlertTextTop; y < QuavermintLookAndFeel::kAlertTextTop + 24; ++y) {
        for (int x = textLeft; x < textLeft + 60; ++x) {
            ASSERT_FALSE(coloured(image.getPixelAt(x, y)))
                << c.why << ": the icon over the title's first letters at " << x << "," << y;
        }
    }
    EXPECT_TRUE(faceFits(c.why, box));
}

INSTANTIATE_TEST_SUITE_P(Boxes, MessageBoxLook, testing::Values(
    BoxCase{"question", juce::MessageBoxIconType::QuestionIcon, "Discard recording?",
            "This stops the recording and deletes the WAV file.\nThere is no undo."},
    BoxCase{"information", juce::MessageBoxIconType::InfoIcon, "Quavermint",
            "Quavermint v1.3.0\n\nSystem audio capture.\nCapture to file, use the VST3 plugin,\nor select the "
            "virtual audio device."},
    BoxCase{"warning", juce::MessageBoxIconType::WarningIcon, "Uninstall Quavermint",
            "The uninstaller script is missing from this machine, so the app cannot remove itself.\n\nRe-install "
            "Quavermint and try again, or email support@quavermint.app and we will walk you through it."}),
    [](const testing::TestParamInfo<BoxCase>& info) { return std::string(info.param.why); });

} // namespace
} // namespace quavermint::test
