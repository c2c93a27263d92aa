/*
 * Drives a SourcePickerView wired by attachLinuxInputs to a simulated sound server, without a
 * display. Each test calls the picker's own hooks, such as listInputs or inputAccess, and checks
 * what comes back from the server or lands in the saved selection. The fixture keeps a handle on
 * the same world that the picker sees, so a test can change the microphone permission and read the
 * effect at once.
 */
#include "app/picker/LinuxInputs.h"
#include "app/picker/SourcePickerView.h"
#include "PickerGuiHarness.h"
#include "support/SimWorldBuilder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace quavermint::test {
namespace {

using picker::InputAccess;

class LinuxInputsTest : public testing::Test {
protected:
    // The order of these members matters: the home and the missing DISPLAY are in force before
    // JUCE starts and before the picker is built, and they outlast both, since members are
    // destroyed in reverse order.
    ScopedHome home;
    ScopedEnv noDisplay{"DISPLAY", nullptr};
    juce::ScopedJuceInitialiser_GUI juce;
    std::shared_ptr<hal::sim::SimWorld> world = SimWorldBuilder()
                                                    .output("Speakers", "sim.speakers")
                                                    .input("Zoom H1", "sim.zoom", 2)
                                                    .input("Built-in Mic", "sim.mic", 1, true)
                                                    .build();
    SourcePickerView::Environment environment = [] {
        SourcePickerView::Environment e;
        e.listApps = [](bool) { return std::vector<AudioApp>{}; };
        // With the picker's own timer off, nothing refreshes behind a test's back.
        e.runOwnTimer = false;
        return e;
    }();
    SourcePickerView picker{environment};
    int settingsOpened = 0;

    void SetUp() override {
        LinuxInputServices services;
        // The cast shares ownership of the one world instead of making a second, so later calls on
        // world reach the picker.
        services.soundServer = [this] { return std::static_pointer_cast<hal::ISoundServer>(world); };
        services.openSoundSettings = [this] { ++settingsOpened; };
        services.appName = "Reaper";
        attachLinuxInputs(picker, services);
    }
};

TEST_F(LinuxInputsTest, ListsTheEnumeratorsDevicesInItsOrder) {
    EXPECT_EQ(picker.appName, "Reaper");
    EXPECT_TRUE(picker.inputOptionsEnabled);
    const auto devices = picker.listInputs();
    ASSERT_EQ(devices.size(), 2u);
    // sim.mic was added second but marked as the default, so this shows that the list is not in
    // the order of creation.
    EXPECT_EQ(devices[0].uid, "sim.mic") << "the default first";
    EXPECT_TRUE(devices[0].isDefault);
    EXPECT_EQ(devices[1].name, "Zoom H1");
    EXPECT_EQ(devices[1].inputChannels, 2);
    EXPECT_EQ(devices[1].nominalSampleRate, 48000.0);
    EXPECT_EQ(devices[1].transportLabel, "Built-in");
}

TEST_F(LinuxInputsTest, TheOptionsChangeOnlyTheirFieldOfTheSavedSelection) {
    SourceSelection saved;
    saved.chosen = true;
    saved.apps = {ChosenApp{"org.Music", "Music", 0.5f}};
    saved.mix = true;
    saved.inputUid = "sim.zoom";
    saved.inputName = "Zoom H1";
    ASSERT_TRUE(saveSourceSelection(saved));

    // Each callback has to load the saved selection, change its own field and save it again.
    // Writing a fresh selection would lose the chosen app and the input; the second call must
    // likewise keep the aec flag set by the first.
    picker.onRemoveSpeakerSoundChanged(true);
    SourceSelection expected = saved;
    expected.aec = true;
    EXPECT_EQ(loadSourceSelection(), expected);

    picker.onInputLevelChanged(0.25f);
    expected.inputGain = 0.25f;
    EXPECT_EQ(loadSourceSelection(), expected);
}

TEST_F(LinuxInputsTest, AccessFollowsTheServerAndRestrictedCountsAsDenied) {
    EXPECT_EQ(picker.inputAccess(), InputAccess::granted);
    world->setMicrophoneAuthorization(hal::MicrophoneAuthorization::notDetermined);
    EXPECT_EQ(picker.inputAccess(), InputAccess::notDetermined);
    world->setMicrophoneAuthorization(hal::MicrophoneAuthorization::restricted);
    EXPECT_EQ(picker.inputAccess(), InputAccess::denied);
    world->setMicrophoneAuthorization(hal::MicrophoneAuthorization::denied);
    EXPECT_EQ(picker.inputAccess(), InputAccess::denied);
    picker.openInputSettings();
    EXPECT_EQ(settingsOpened, 1);
}

TEST_F(LinuxInputsTest, TheAccessAnswerArrivesOnTheMessageThread) {
    world->setMicrophoneRequestAnswer(true);
    bool answered = false;
    bool onMessageThread = false;
    picker.requestInputAccess([&](bool granted) {
        // The flag takes the answer itself, so the wait below succeeds only if the answer arrives
        // and is yes.
        answered = granted;
        onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
    });
    ASSERT_TRUE(runMessagesUntil([&] { return answered; }));
    EXPECT_TRUE(onMessageThread);
}

TEST_F(LinuxInputsTest, AnUnreachableServerListsNothingAndGrantsAccess) {
    SourcePickerView other{environment};
    LinuxInputServices services;
    // The exception must not escape from attaching, listing or asking for access. Access then
    // reads as granted, so a missing server is not presented as a refused permission.
    services.soundServer = []() -> std::shared_ptr<hal::ISoundServer> { throw std::runtime_error("no server"); };
    attachLinuxInputs(other, services);
    EXPECT_TRUE(other.listInputs().empty());
    EXPECT_EQ(other.inputAccess(), InputAccess::granted);
}

} // namespace
} // namespace quavermint::test
