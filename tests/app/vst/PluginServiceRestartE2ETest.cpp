// The capture plug-in in our VST3 host, playing the capture into its track (Live-to-track), beside
// the real capture service on a private PulseAudio server where paplay plays a tone. The service is
// killed in the middle and a fresh one started, or paused for five seconds: the track carries the
// tone again within 3 s, without the host doing anything.
#include "PluginOnPulse.h"
#include "core/ring/SharedAudioBuffer.h"
#include "core/ring/SharedRingMapping.h"
#include "support/PlayingTone.h"

#include <gtest/gtest.h>

#include <bit>
#include <csignal>
#include <functional>

namespace quavermint::test {
namespace {

using namespace std::chrono_literals;

constexpr double kToneHz = 1000.0;
constexpr std::uint32_t kRate = 48000;
constexpr double kTrackSeconds = 40.0; // longer than any case needs: the host is ended when it has enough

class PluginServiceRestart : public PluginOnPulse {
protected:
    // The host plays one instance into its track; the tone has filled a second of it.
    void streamUntilTheToneArrives()
    {
        startHost(kRate, kTrackSeconds);
        waitForTone(kToneHz);
    }

    // The track carries the tone again within `seconds` of `from` (a frame of the track).
    // `whileStreaming` looks at the service's side before the host ends.
    void expectToneBackWithin(int seconds, std::size_t from, const std::function<void()>& whileStreaming = {})
    {
        waitForFrames(from + 5 * kRate);
        if (whileStreaming) {
            whileStreaming();
        }
        host->signal(SIGKILL); // the track is judged as far as it got
        host->waitExit();
        const std::vector<float> recorded = readFloats(track);
        const std::optional<std::size_t> resumed = toneResumesAt(recorded, kRate, kToneHz, from, 0.2);
        ASSERT_TRUE(resumed.has_value()) << "the tone never came back\n" << pluginLog();
        EXPECT_LE(*resumed - from, std::size_t(seconds) * kRate) << "back " << double(*resumed - from) / kRate << " s later\n"
                                              << pluginLog();
    }
};

TEST_F(PluginServiceRestart, AfterTheServiceIsKilledAndStartedAgainTheTrackCarriesTheToneAgain)
{
    PlayingTone tone(pulse, kToneHz);
    streamUntilTheToneArrives();

    service->signal(SIGKILL);
    service->waitExit();
    const std::size_t killedAt = waitForFrames(0);
    waitForFrames(killedAt + kRate); // a second without a service
    startService();
    expectToneBackWithin(3, waitForFrames(0));
}

TEST_F(PluginServiceRestart, AServicePausedForFiveSecondsIsPlayedOnFromTheSameRing)
{
    PlayingTone tone(pulse, kToneHz);
    streamUntilTheToneArrives();
    SharedRingMapping ring = SharedRingMapping::open(sandbox.ringName);
    ASSERT_TRUE(ring);
    const auto ringBefore = SharedRingMapping::identityOf(sandbox.ringName);
    const int readersBefore = std::popcount(loadSlotMask(*ring));

    service->signal(SIGSTOP);
    const std::size_t pausedAt = waitForFrames(0);
    waitForFrames(pausedAt + 5 * kRate);
    service->signal(SIGCONT);
    // A hello the link sent into the paused service times out first, and the link tries again
    // 2 s later: the stream is back within that.
    expectToneBackWithin(6, waitForFrames(0), [&] {
        EXPECT_EQ(SharedRingMapping::identityOf(sandbox.ringName), ringBefore) << "the same ring";
        EXPECT_EQ(std::popcount(loadSlotMask(*ring)), readersBefore) << "no reader slot leaked";
    });
}

} // namespace
} // namespace quavermint::test
