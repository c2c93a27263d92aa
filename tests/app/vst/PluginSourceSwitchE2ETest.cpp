// The source switch as a user makes it in the plug-in's editor, end to end: the plug-in captures one
// chosen application from a private PulseAudio server through the real capture service; that
// application quits, so the capture ends; the user switches the source back to all applications
// (the editor saves the shared selection). The track must carry the system mix again within a few
// seconds: the service must not hold on to the chosen application that is gone.
#include "PluginOnPulse.h"
#include "core/util/SourceSelection.h"
#include "support/PlayingTone.h"
#include "support/TonePlayer.h"

#include <gtest/gtest.h>

#include <csignal>

namespace quavermint::test {
namespace {

constexpr double kChosenHz = 440.0;  // the chosen application's tone
constexpr double kOtherHz = 1000.0;  // another application's, in the system mix
constexpr std::uint32_t kRate = 48000;

class SourceSwitch : public PluginOnPulse {};

TEST_F(SourceSwitch, BackToAllAppsAfterTheChosenAppQuitReachesTheService) {
    SourceSelection chosen;
    chosen.chosen = true;
    chosen.apps = {{"org.example.ChosenTone", "Chosen Tone", 1.0f}};
    ASSERT_TRUE(saveSourceSelection(chosen, appSupport() / "source-selection"));
    PlayingTone other(pulse, kOtherHz);
    TonePlayer chosenApp(pulse, TonePlayer::Options::sine(kChosenHz).withApplicationId("org.example.ChosenTone"));

    startHost(kRate, 60.0);
    const std::size_t onset = waitForTone(kChosenHz);
    const std::size_t oneSecondLater = waitForFrames(onset + 2 * kRate);
    {
        const std::vector<float> recorded = readFloats(track);
        const std::vector<float> left = channelOf(std::span(recorded).subspan((onset + kRate / 2) * 2, kRate), 2, 0);
        EXPECT_LT(toneAmplitude(left, kRate, kOtherHz), 0.05) << "only the chosen application is captured";
    }

    chosenApp.quit();
    ASSERT_TRUE(eventually([&] { return pluginLog().find("none of the 1 chosen app(s) are running") != std::string::npos; },
                           std::chrono::seconds(30)))
        << "the capture of the chosen application ended\n" << pluginLog();

    ASSERT_TRUE(saveSourceSelection(SourceSelection{}, appSupport() / "source-selection")); // "All apps"
    const std::size_t switched = waitForFrames(oneSecondLater);
    waitForFrames(switched + 6 * kRate);
    host->signal(SIGKILL);
    host->waitExit();
    const std::vector<float> recorded = readFloats(track);
    const std::optional<std::size_t> back = toneResumesAt(recorded, kRate, kOtherHz, switched, 0.2);
    ASSERT_TRUE(back.has_value()) << "the system mix never reached the track\n" << pluginLog();
    EXPECT_LE(*back - switched, 4u * kRate) << "back " << double(*back - switched) / kRate << " s after the switch\n"
                                            << pluginLog();
}

} // namespace
} // namespace quavermint::test
