// The panel and its picker with a sound server that accepts connections and never answers (as
// PULSE_SERVER): opening the picker, its two-second device poll, its input tab, its permission
// button and Done never make the message thread wait for the server. A message posted after each
// runs before any connection to the server has been given up: had the message thread dialled the
// server, it would have waited out the connection's time-out first.
#include "PanelFixture.h"
#include "support/StalledSoundServer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>

namespace quavermint::test {
namespace {

class PanelWithAStalledSoundServer : public testing::Test {
protected:
    ScopedHome home;
    ScopedEnv noDisplay{"DISPLAY", nullptr};
    StalledSoundServer stalled;
    ScopedEnv pulseServer{"PULSE_SERVER", stalled.address().c_str()};
    ScopedEnv backend{"QUAVERMINT_AUDIO_BACKEND", nullptr};
    juce::ScopedJuceInitialiser_GUI juce;
    QuavermintLookAndFeel look;
    AppState state;
    std::unique_ptr<TrayPopupPanel> panel;

    void SetUp() override {
        juce::LookAndFeel::setDefaultLookAndFeel(&look);
        TrayPopupPanel::Services services = panelServices();
        services.inputs.soundServer = {}; // the process's own server, as in the application
        panel = std::make_unique<TrayPopupPanel>(state, std::move(services));
        state.connected = true;
        refreshPanel(*panel, state);
    }
    void TearDown() override {
        panel.reset();
        runPostedMessages();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    // Posts a message and runs the loop until it ran; true when by then no client had given up on
    // the stalled server.
    bool aMessageRunsWithoutWaiting() {
        int givenUpWhenItRan = -1;
        juce::MessageManager::callAsync([&] { givenUpWhenItRan = stalled.givenUp(); });
        runMessagesUntil([&] { return givenUpWhenItRan >= 0; });
        return givenUpWhenItRan == 0;
    }
};

TEST_F(PanelWithAStalledSoundServer, ThePickerAnswersEveryClickWithoutWaitingForTheServer) {
    panel->getSourceSection().onClick(); // the source row opens the picker
    ASSERT_TRUE(panel->isPickerOpen());
    EXPECT_TRUE(aMessageRunsWithoutWaiting()) << "opening the picker";

    auto& picker = panel->getPicker();
    picker.showTab(SourcePickerView::Tab::input);
    EXPECT_TRUE(aMessageRunsWithoutWaiting()) << "the input tab";

    for (int tick = 0; tick < 40; ++tick) {
        picker.timerCallback();
    }
    EXPECT_TRUE(aMessageRunsWithoutWaiting()) << "the two-second device poll";

    picker.askForAccess();
    EXPECT_TRUE(aMessageRunsWithoutWaiting()) << "the permission button";

    picker.getDoneButton().onClick();
    EXPECT_FALSE(panel->isPickerOpen());
    EXPECT_TRUE(aMessageRunsWithoutWaiting()) << "Done";
}

} // namespace
} // namespace quavermint::test
