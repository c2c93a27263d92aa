// "Uninstall Quavermint..." asks first, on a display of the test's own (Xvfb): "This will remove
// Quavermint and all its components." with "Cancel" as the default. Nothing starts before the user
// says "Uninstall"; Return and Escape cancel, and a cancel ends in the "Nothing was removed." box.
#include "app/tray/uninstall/UninstallOutcomeBox.h"
#include "SettingsGuiFixture.h"
#include "support/XvfbDisplay.h"
#include "support/layout/FaceLayoutCheck.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quavermint::test {
namespace {

// Does not use SettingsGuiFixture, because that one unsets DISPLAY and the question needs a real
// display. The order of the members matters: the display has to run before displayEnv can take its
// name, and DISPLAY has to be set before JUCE starts. Destruction goes the opposite way.
class UninstallConfirmation : public testing::Test {
protected:
    XvfbDisplay display;
    ScopedEnv displayEnv{"DISPLAY", display.name().c_str()};
    ScopedHome home;
    juce::ScopedJuceInitialiser_GUI juce;
    QuavermintLookAndFeel look;
    std::unique_ptr<SettingsSection> section;
    int started = 0;

    void SetUp() override {
        juce::LookAndFeel::setDefaultLookAndFeel(&look);
        SettingsSectionServices services;
        // The uninstall is replaced by a counter, so a test can see whether it was started without
        // removing anything.
        services.startUninstall = [this] { ++started; };
        section = std::make_unique<SettingsSection>(std::move(services));
        section->setPane(3);
    }
    // Open boxes are cancelled and their messages run while the section still exists, so late
    // callbacks do not meet a deleted section. The look is detached last, when the section that
    // draws with it is gone.
    void TearDown() override {
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        runPostedMessages();
        section.reset();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    // Index 0 is the frontmost modal component, and the result is null when no box is open.
    juce::Component* box() { return juce::ModalComponentManager::getInstance()->getModalComponent(0); }
    void pressUninstall() { findChild<juce::Button>(*section, "Uninstall Quavermint...")->triggerClick(); }
    // Needs an open box, so a test waits for box() before it calls this. It matches the text on
    // the button and returns null when none fits.
    juce::Button* button(const juce::String& text) {
        for (auto* child : box()->getChildren()) {
            if (auto* b = dynamic_cast<juce::Button*>(child); b != nullptr && b->getButtonText() == text) {
                return b;
            }
        }
        return nullptr;
    }
    // Hands the key straight to the box, so the result does not depend on which window has the
    // keyboard focus.
    bool keyOnBox(juce::KeyPress key) { return box()->keyPressed(key); }
};

TEST_F(UninstallConfirmation, NothingStartsBeforeTheUserSaysUninstall) {
    pressUninstall();
    // The click is posted and the box opens later, so the test runs messages until it appears.
    ASSERT_TRUE(runMessagesUntil([&] { return box() != nullptr; })) << "no question";
    EXPECT_EQ(started, 0);
    EXPECT_EQ(box()->getName(), "Uninstall Quavermint");
    EXPECT_EQ(box()->getDescription(), "Uninstall Quavermint. This will remove Quavermint and all its components.");
    ASSERT_NE(button("Cancel"), nullptr);
    ASSERT_NE(button("Uninstall"), nullptr);
    EXPECT_LT(button("Cancel")->getX(), button("Uninstall")->getX()) << "Cancel first";
    EXPECT_TRUE(faceFits("the uninstall question", *box()));
    if (const char* dir = std::getenv("QUAVERMINT_SNAPSHOT_DIR")) {
        const juce::File file = juce::File(juce::String::fromUTF8(dir)).getChildFile("uninstall-question.png");
        file.deleteFile();
        juce::FileOutputStream out(file);
        juce::PNGImageFormat().writeImageToStream(box()->createComponentSnapshot(box()->getLocalBounds(), true, 1.0f),
                                                  out);
    }

    button("Uninstall")->triggerClick();
    // Waits for the counter and not for the box to close, since the start arrives through a
    // message after the click.
    ASSERT_TRUE(runMessagesUntil([&] { return started == 1; }));
    EXPECT_EQ(box(), nullptr);
}

TEST_F(UninstallConfirmation, ReturnAndEscapeCancelAndSayNothingWasRemoved) {
    for (const auto key : {juce::KeyPress(juce::KeyPress::returnKey), juce::KeyPress(juce::KeyPress::escapeKey)}) {
        pressUninstall();
        ASSERT_TRUE(runMessagesUntil([&] { return box() != nullptr; }));
        EXPECT_TRUE(keyOnBox(key));
        // The question and the outcome box share one name, so the description tells them apart.
        // The null check covers the moment between them when no box is open.
        ASSERT_TRUE(runMessagesUntil([&] {
            return box() != nullptr && box()->getName() == "Uninstall Quavermint" &&
                   box()->getDescription().contains("Nothing was removed.");
        })) << "the cancelled box follows";
        EXPECT_EQ(started, 0) << key.getTextDescription();
        // Closes the outcome box before the next key. If it stayed open, the first wait of the
        // next round would take it for the new question.
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        runPostedMessages();
    }
}

} // namespace
} // namespace quavermint::test
