// The icon's blink state machine with an image sink of the test's own and the blink timer driven by
// hand: which face shows after each change, and when the blink runs.
#include "app/tray/icon/TrayIconFaces.h"

#include <gtest/gtest.h>

#include <vector>

namespace quavermint {
namespace {

using Face = TrayIconFaces::Face;

// Drives a TrayIconFaces by hand and checks what comes out of its two callbacks. The fixture's
// image sink appends each face to a log and keeps the latest image; its timer callback logs each
// request to start or stop. No real timer runs, so the blink advances when a test calls
// blinkStep(). Tests change state through the setters, then read the last face, a telling pixel,
// or a log's length to prove that nothing happened.
class BlinkingIcon : public testing::Test {
protected:
    std::vector<Face> shown;
    juce::Image lastImage;
    std::vector<bool> timerSwitches;
    // Must stay below the logs and the image: its constructor already calls the sink with the
    // first face, which would otherwise write into members not yet constructed.
    TrayIconFaces faces{trayicon::GlyphTone::dark,
                        [this](Face face, const juce::Image& image) {
                            shown.push_back(face);
                            lastImage = image;
                        },
                        [this](bool run) { timerSwitches.push_back(run); }};

    // The last request decides. Before the first one there is no last element to read.
    bool blinkRunning() const { return !timerSwitches.empty() && timerSwitches.back(); }
};

TEST_F(BlinkingIcon, StartsOnTheIdleFace)
{
    EXPECT_EQ(shown, std::vector<Face>{Face::normal});
    EXPECT_TRUE(timerSwitches.empty());
    EXPECT_EQ(lastImage.getPixelAt(22, 22), juce::Colours::black);
}

TEST_F(BlinkingIcon, CapturingBlinksBetweenTheRecordingAndTheIdleFace)
{
    faces.setCapturing(true);
    EXPECT_EQ(shown.back(), Face::capturing);
    EXPECT_TRUE(blinkRunning());
    EXPECT_EQ(lastImage.getPixelAt(22, 22), juce::Colour(TrayIconFaces::kDefaultIndicatorColour));
    faces.blinkStep();
    EXPECT_EQ(shown.back(), Face::normal);
    faces.blinkStep();
    EXPECT_EQ(shown.back(), Face::capturing);
    faces.setCapturing(false);
    EXPECT_EQ(shown.back(), Face::normal);
    // Two steps passed between the start and the stop, yet each is logged once: a step does not
    // request the timer again.
    EXPECT_EQ(timerSwitches, (std::vector<bool>{true, false}));
}

TEST_F(BlinkingIcon, CapturingTwiceDoesNotRestartTheBlink)
{
    faces.setCapturing(true);
    faces.blinkStep();
    // The step has put the blink in its idle phase, so a restart would show in three ways: another
    // face, another timer request and a return to the recording phase.
    const size_t facesSoFar = shown.size();
    faces.setCapturing(true);
    EXPECT_EQ(shown.size(), facesSoFar);
    EXPECT_EQ(timerSwitches.size(), 1u);
    EXPECT_FALSE(faces.isInRecordingPhase());
}

TEST_F(BlinkingIcon, AttentionWhileCapturingBlinksAgainstTheBadgeAndStaysAfter)
{
    faces.setCapturing(true);
    faces.setAttention(true);
    EXPECT_EQ(shown.back(), Face::capturing) << "the badge waits for the other phase";
    faces.blinkStep();
    EXPECT_EQ(shown.back(), Face::attention);
    EXPECT_EQ(lastImage.getPixelAt(38, 5), juce::Colour(trayicon::kAttentionAmber));
    faces.blinkStep();
    EXPECT_EQ(shown.back(), Face::capturing);
    // Stops in the recording phase, so the badge has to show from this call itself, without
    // another step.
    faces.setCapturing(false);
    EXPECT_EQ(shown.back(), Face::attention);
    faces.setAttention(false);
    EXPECT_EQ(shown.back(), Face::normal);
}

TEST_F(BlinkingIcon, AttentionAloneShowsAtOnceAndTheSameValueChangesNothing)
{
    faces.setAttention(true);
    EXPECT_EQ(shown.back(), Face::attention);
    const size_t facesSoFar = shown.size();
    faces.setAttention(true);
    EXPECT_EQ(shown.size(), facesSoFar);
    EXPECT_TRUE(timerSwitches.empty());
}

TEST_F(BlinkingIcon, TheDotStyleShowsAtOnceInTheRecordingPhaseElseAtTheNextBlink)
{
    const juce::Colour green(0xff30c060);
    faces.setCapturing(true);
    faces.setRecordingAppearance(1, green);
    EXPECT_EQ(shown.back(), Face::capturing);
    EXPECT_EQ(lastImage.getPixelAt(38, 5), green) << "dot at once";

    faces.blinkStep(); // idle phase
    faces.setRecordingAppearance(0, juce::Colours::blue);
    EXPECT_EQ(shown.back(), Face::normal) << "no recording face in the idle phase";
    faces.blinkStep();
    EXPECT_EQ(lastImage.getPixelAt(22, 22), juce::Colours::blue) << "the full icon at the next blink";
}

TEST_F(BlinkingIcon, AnAppearanceChangeWhileIdleShowsNothingUntilCapturing)
{
    const size_t facesSoFar = shown.size();
    faces.setRecordingAppearance(1, juce::Colours::green);
    EXPECT_EQ(shown.size(), facesSoFar);
    EXPECT_EQ(faces.dotStyle(), 1);
    faces.setRecordingAppearance(7, juce::Colours::green);
    EXPECT_EQ(faces.dotStyle(), 0) << "anything but 1 is the full icon";
    faces.setCapturing(true);
    EXPECT_EQ(lastImage.getPixelAt(22, 22), juce::Colours::green);
}

TEST_F(BlinkingIcon, ATickQueuedBeforeTheBlinkStoppedChangesNothing)
{
    faces.setCapturing(true);
    faces.setCapturing(false);
    const size_t facesSoFar = shown.size();
    // Stands for a timer message already on its way when capturing ended. Acting on it would put
    // the recording face on an idle icon.
    faces.blinkStep();
    EXPECT_EQ(shown.size(), facesSoFar);
}

} // namespace
} // namespace quavermint
