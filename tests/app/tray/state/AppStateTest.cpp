/*
 * Checks the values a new AppState starts with, and the handover of a start's rate through that
 * record. A publisher stores a rate and moves a count; a waiter remembers the count as its
 * baseline and gets a rate only once the count has left it. The last test runs both sides on two
 * threads, to show that a count once seen never comes with an older rate.
 */
#include "app/tray/state/AppState.h"
#include "app/tray/state/StartAcknowledgement.h"

#include <gtest/gtest.h>

#include <thread>

namespace quavermint {
namespace {

// The fields with a default of their own are checked one by one, the rest in groups by type, so a
// failure in a group says that one of its fields differs but not which.
TEST(AppState, FreshRecordHoldsTheDocumentedDefaults)
{
    const AppState state;

    EXPECT_EQ(state.lastTakePeakDb, -144.0f);
    EXPECT_EQ(state.bufferSize, 512);
    EXPECT_EQ(state.latencyMode, 1);
    EXPECT_TRUE(state.feedbackProtection);
    EXPECT_EQ(state.recordingBitDepth, 32);
    EXPECT_EQ(state.indicatorColour, 0xffe0655cu);
    EXPECT_EQ(state.daemonMode, "always");

    // Every other number 0, flag false and text empty.
    EXPECT_FALSE(state.daemonRunning || state.connected || state.permissionOk || state.recording
                 || state.lastTakeSilent || state.levelCompensation || state.fpDisableWarningSuppressed
                 || state.chooseMode || state.inputOn || state.inputMix || state.sourceUnavailable
                 || state.sourceUnavailableNew || state.showOverlay || state.probeOwnsCapture
                 || state.daemonNoticePending || state.captureEndedByDaemon || state.versionMismatchPending);
    EXPECT_EQ(state.captureState + state.sampleRate + state.channels + state.capturePermission
                  + state.excludedPidCount + state.recordingSampleRate + state.hotkeyModifiers
                  + state.ringSampleRate,
              0u);
    EXPECT_EQ(state.framesCaptured + state.fileSizeBytes, 0u);
    EXPECT_EQ(state.hotkeyKey + state.indicatorStyle, 0);
    EXPECT_EQ(state.startAckRate.load(), 0u);
    EXPECT_EQ(state.startAckCount.load(), 0u);
    EXPECT_EQ(state.levelLeft + state.levelRight + state.servicePeak[0] + state.servicePeak[1], 0.0f);
    EXPECT_EQ(state.elapsedSeconds, 0.0);
    EXPECT_EQ(state.versionMismatchDaemon, (std::array<std::uint32_t, 3>{0, 0, 0}));
    // The loop goes over pointers, so the strings are checked in place and not copied.
    for (const juce::String* text : {&state.lastError, &state.excludedHost, &state.conflictingTools,
                                     &state.saveLocationNote, &state.unreachableReason, &state.daemonNotice,
                                     &state.versionMismatchHost}) {
        EXPECT_TRUE(text->isEmpty());
    }
    EXPECT_EQ(state.recordingFolder, juce::File());
    EXPECT_EQ(state.lastRecordingFile, juce::File());
    EXPECT_TRUE(state.chosenApps.empty() && state.missingChosenApps.empty());
    EXPECT_TRUE(state.inputUid.empty() && state.inputName.empty());
}

TEST(StartAcknowledgement, NothingIsAcknowledgedUntilTheCountMoves)
{
    AppState state;
    // The baseline is taken before anything is published; a waiter that took it afterwards would
    // miss that acknowledgement.
    const std::uint32_t baseline = startAcknowledgementCount(state);
    EXPECT_FALSE(startAcknowledgedRate(state, baseline).has_value());

    publishStartAcknowledgement(state, 48000);
    // An empty optional equals no number, so this checks both that there is an answer and what it
    // is.
    EXPECT_EQ(startAcknowledgedRate(state, baseline), 48000u);

    publishStartAcknowledgement(state, 0); // a refusal is an acknowledgement with rate 0
    // The baseline has moved on by one, past the first acknowledgement. The result is an optional
    // holding 0, which is not the same as the empty one that means no answer yet.
    EXPECT_EQ(startAcknowledgedRate(state, baseline + 1), 0u);
}

// The service link acknowledges many starts, the n-th with rate n; a waiter that sees count c must
// read the rate of acknowledgement c or a later one, never an older one. Run under ThreadSanitizer.
TEST(StartAcknowledgement, AWaiterNeverReadsARateOlderThanTheCountItSaw)
{
    constexpr std::uint32_t kAcknowledgements = 20000;
    AppState state;

    std::thread link([&] {
        // The n-th publication carries rate n, so rates and counts can be compared directly.
        for (std::uint32_t n = 1; n <= kAcknowledgements; ++n) {
            publishStartAcknowledgement(state, n);
        }
    });

    std::uint32_t stale = 0;
    std::uint32_t lastSeen = 0;
    while (lastSeen < kAcknowledgements) {
        const std::uint32_t baseline = lastSeen;
        const std::uint32_t count = startAcknowledgementCount(state);
        // Nothing new since the last round: let the publisher run and look again.
        if (count == baseline) {
            std::this_thread::yield();
            continue;
        }
        const std::optional<std::uint32_t> rate = startAcknowledgedRate(state, baseline);
        ASSERT_TRUE(rate.has_value());
        // The waiter may skip ahead. If it goes from 5 to a count of 9, a rate of 9 or more is
        // right, since newer ones may have come meanwhile, but 8 would be stale.
        stale += *rate < count ? 1 : 0;
        // The count that was seen becomes the next baseline, so the loop ends once the last
        // acknowledgement has been seen.
        lastSeen = count;
    }
    link.join();

    EXPECT_EQ(stale, 0u);
    EXPECT_EQ(startAcknowledgementCount(state), kAcknowledgements);
}

} // namespace
} // namespace quavermint
