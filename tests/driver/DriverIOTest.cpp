// The device's IO against a ring written the way the service writes it: channel conversion, the ring's
// rate, the service's liveness, the read position of slot 0 and the device clock. No service runs
// here, so StartIO joins whatever ring exists.
#include "driver/DeviceObjects.h"
#include "driver/DriverFixture.h"
#include "driver/TestRing.h"
#include "support/CaseName.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace quavermint::test {
namespace {

using namespace host;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::Each;
using testing::FloatEq;

// 0.01, 0.02, ... : every sample distinct, so a shift or a swap shows.
std::vector<float> ramp(std::size_t samples, float first = 0.01f) {
    // The count is in interleaved samples, not frames: ramp(8) gives 0.01 to 0.08, which is four
    // stereo frames. With the default start no sample is zero, so played audio can't be mistaken
    // for silence.
    std::vector<float> values(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        values[i] = first + 0.01f * float(i);
    }
    return values;
}

// Mappings of the ring `name` in this process.
int mappingsOf(const std::string& name) {
    // Each line of the maps file describes one mapped region and ends with the path of its file,
    // so the lines ending in the ring's path are counted.
    std::ifstream maps("/proc/self/maps");
    const std::string needle = "/dev/shm" + name;
    int count = 0;
    for (std::string line; std::getline(maps, line);) {
        // The size check comes first because the subtraction is unsigned and would wrap on a line
        // shorter than the path.
        if (line.size() >= needle.size() && line.compare(line.size() - needle.size(), needle.size(), needle) == 0) {
            ++count;
        }
    }
    return count;
}

// Adds a ring under the environment's name to the driver fixture. A test sets the ring's format
// with startCapture, starts IO, writes interleaved samples and compares what readInput returns.
// Time passes only when a test advances the platform.
class DriverIO : public DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        ring = std::make_unique<TestRing>(env.ringName());
    }
    void TearDown() override {
        // The driver fixture is torn down while the ring still exists. The reset after it does
        // nothing if a test has already dropped the ring.
        DriverFixture::TearDown();
        ring.reset();
    }
    // Changes the device's own format through its stream property and keeps 48 kHz. The tests call
    // it while IO is stopped.
    void useDeviceChannels(std::uint32_t channels) {
        ASSERT_EQ(driver->write(kStream, kStreamPropertyVirtualFormat, floatFormat(48000, channels)), kStatusOK);
    }

    std::unique_ptr<TestRing> ring;
};

// ---- channels ----------------------------------------------------------------------------------

TEST_F(DriverIO, StereoRingIntoStereoDeviceIsCopiedAsIs) {
    ring->startCapture(48000, 2);
    driver->startIO();
    ring->write(ramp(8));
    // readInput takes frames and channels, so 4 frames of 2 channels use up all eight samples. The
    // position check that follows shows that nothing is left behind.
    EXPECT_THAT(driver->readInput(4, 2), ElementsAreArray(ramp(8)));
    EXPECT_EQ(ring->devicePos(), ring->writePos());
}

TEST_F(DriverIO, MonoRingFeedsBothChannelsOfAStereoDevice) {
    ring->startCapture(48000, 1);
    driver->startIO();
    ring->write({0.1f, 0.2f, 0.3f});
    EXPECT_THAT(driver->readInput(3, 2), ElementsAre(0.1f, 0.1f, 0.2f, 0.2f, 0.3f, 0.3f));
}

TEST_F(DriverIO, StereoRingIntoAMonoDeviceIsTheAverageOfThePair) {
    useDeviceChannels(1);
    ring->startCapture(48000, 2);
    driver->startIO();
    // The pairs average to (0.2 + 0.4) / 2 = 0.3, (-1 + 1) / 2 = 0 and (0.5 + 0.25) / 2 = 0.375. A
    // plain sum or a pick of one channel would give other values.
    ring->write({0.2f, 0.4f, -1.0f, 1.0f, 0.5f, 0.25f});
    EXPECT_THAT(driver->readInput(3, 1), ElementsAre(FloatEq(0.3f), FloatEq(0.0f), FloatEq(0.375f)));
}

TEST_F(DriverIO, ARingWithMoreChannelsGivesItsFrontPairAtItsOwnPace) {
    ring->startCapture(48000, 6);
    driver->startIO();
    // Two frames of six samples. A reader that stepped by the device's two channels instead of the
    // ring's six would return 3, 4 as the second frame.
    ring->write({1, 2, 3, 4, 5, 6, 11, 12, 13, 14, 15, 16});
    EXPECT_THAT(driver->readInput(2, 2), ElementsAre(1, 2, 11, 12)) << "one ring frame per device frame";
}

TEST_F(DriverIO, AnIdleRingHeaderCountsAsStereo) {
    ring->startCapture(48000, 0);
    driver->startIO();
    ring->write({0.5f, -0.5f});
    EXPECT_THAT(driver->readInput(1, 2), ElementsAre(0.5f, -0.5f));
}

TEST_F(DriverIO, AnIncompleteBufferWaitsInTheRingForTheRest) {
    // Runs with equal channel counts and with the down-mix to mono, since both paths must leave an
    // incomplete buffer in the ring.
    for (std::uint32_t deviceChannels : {2u, 1u}) {
        SCOPED_TRACE(deviceChannels);
        useDeviceChannels(deviceChannels);
        ring->startCapture(48000, 2);
        driver->startIO();
        ring->write({0.5f, 0.5f});
        EXPECT_THAT(driver->readInput(4, deviceChannels), Each(0.0f)) << "one frame of four: not played yet";
        EXPECT_EQ(ring->devicePos(), 0u) << "and not consumed";
        // Three more frames complete the four that the device asks for. The first one, refused
        // above, must now come out in front of them.
        ring->write({0.25f, 0.25f, 0.125f, 0.125f, 1.0f, 1.0f});
        const auto samples = driver->readInput(4, deviceChannels);
        std::vector<float> left;
        for (std::size_t i = 0; i < samples.size(); i += deviceChannels) {
            // Both ring channels carry the same value, so the mono average equals either of them.
            // Keeping the first sample of each device frame lets one expectation serve both
            // layouts.
            left.push_back(samples[i]);
        }
        EXPECT_THAT(left, ElementsAre(0.5f, 0.25f, 0.125f, 1.0f));
        EXPECT_EQ(ring->devicePos(), ring->writePos());
        // Without this stop the next round's startIO would not be a first start, and the format
        // would change while IO runs.
        driver->stopIO();
    }
}

TEST_F(DriverIO, AServiceWritingInPiecesOfAnotherSizeIsPlayedWithoutGaps) {
    ring->startCapture(48000, 2);
    driver->startIO();
    // Half a second of real time, counted in frames: the service delivers 480 frames every 10 ms,
    // the device reads 512 every 10.67 ms, a little out of phase. One silent cycle at the start, then
    // every cycle is whole and the stream continuous.
    const std::vector<float> stream = ramp(2 * 480 * 50);
    std::vector<float> played;
    int silentCycles = 0;
    std::size_t nextWrite = 0;  // frame time of the service's next piece
    std::size_t nextRead = 100; // frame time of the device's next cycle
    // At frame time 100 only 480 of the 512 frames needed are there, so that cycle is silent. At
    // 612 there are 960, of which 512 are played and 448 stay. From then on the reads lag the
    // writes by enough to be whole each time.
    while (nextWrite < 480 * 50) {
        if (nextWrite <= nextRead) {
            ring->write(std::vector<float>(stream.begin() + 2 * nextWrite, stream.begin() + 2 * (nextWrite + 480)));
            nextWrite += 480;
            continue;
        }
        const std::vector<float> samples = driver->readInput(512, 2);
        nextRead += 512;
        // The ramp holds no zero, so only a silent cycle is all zeros. A buffer padded in part is
        // kept as played and makes the comparison below fail.
        if (std::all_of(samples.begin(), samples.end(), [](float v) { return v == 0.0f; })) {
            ++silentCycles;
            continue;
        }
        played.insert(played.end(), samples.begin(), samples.end());
    }
    EXPECT_EQ(silentCycles, 1);
    // Keeps the comparison from passing on too little audio. The loop makes 46 reads, 45 of them
    // with sound, which is 46080 samples and so stays inside the 48000 of the stream.
    ASSERT_GE(played.size(), 2u * 512 * 40);
    EXPECT_TRUE(std::equal(played.begin(), played.end(), stream.begin())) << "no zeros spliced in";
}

TEST_F(DriverIO, WithoutARingTheDeviceDeliversSilence) {
    // The fixture has already made a ring, so it must go before StartIO looks for one.
    ring.reset();
    driver->startIO();
    EXPECT_THAT(driver->readInput(64, 2), Each(0.0f));
    EXPECT_EQ(env.logCount("StartIO: cannot connect to daemon — not running?"), 1) << env.log();
    EXPECT_EQ(env.logCount("joined existing capture"), 0);
}

TEST_F(DriverIO, StartIOJoinsAnExistingRingAtItsLiveEdge) {
    ring->startCapture(48000, 2);
    ring->write(ramp(100)); // old audio, before anyone listened
    driver->startIO();
    EXPECT_EQ(env.logCount("StartIO: joined existing capture via shm (SPMC slot 0)"), 1) << env.log();
    // Checked before the first read: StartIO itself has to move the position past the 50 old
    // frames.
    EXPECT_EQ(ring->devicePos(), ring->writePos());
    ring->write({0.9f, 0.8f});
    EXPECT_THAT(driver->readInput(1, 2), ElementsAre(0.9f, 0.8f));
}

// ---- the read position of slot 0 ---------------------------------------------------------------

TEST_F(DriverIO, AReadPositionAheadOfTheWritePositionIsPulledBackAndTheBufferIsSilent) {
    ring->startCapture(48000, 2);
    driver->startIO();
    ring->write(ramp(8));
    ring->setDevicePos(ring->writePos() + 4096); // as after the service restarted its positions
    EXPECT_THAT(driver->readInput(4, 2), Each(0.0f));
    // The read that finds the bad position also repairs it, so the very next frame written is
    // heard.
    EXPECT_EQ(ring->devicePos(), ring->writePos());
    ring->write({0.7f, 0.6f});
    EXPECT_THAT(driver->readInput(1, 2), ElementsAre(0.7f, 0.6f));
}

TEST_F(DriverIO, ANewCaptureInTheServiceRestartsReadingFromItsStart) {
    ring->startCapture(48000, 2);
    driver->startIO();
    ring->write(ramp(64));
    // Takes all 32 frames, so the position is well past the start when the capture begins again
    // while IO keeps running.
    driver->readInput(32, 2);
    ring->startCapture(48000, 2); // positions back to 0
    ring->write({0.25f, 0.75f});
    EXPECT_THAT(driver->readInput(1, 2), ElementsAre(0.25f, 0.75f));
}

// ---- the service's liveness --------------------------------------------------------------------

TEST_F(DriverIO, AHeartbeatStoppedForMoreThanThreeSecondsSilencesTheDeviceAndHoldsItsPosition) {
    ring->startCapture(48000, 2);
    driver->startIO();
    ring->write(ramp(8));

    const std::vector<float> audio = ramp(8);
    platform.advance(std::chrono::seconds(3)); // exactly 3 s: still alive
    EXPECT_THAT(driver->readInput(1, 2), ElementsAre(audio[0], audio[1]));

    platform.advance(std::chrono::nanoseconds(1));
    // Taken after one frame was played, so the held position is not simply the start of the ring.
    const std::uint64_t held = ring->devicePos();
    EXPECT_THAT(driver->readInput(2, 2), Each(0.0f));
    EXPECT_EQ(ring->devicePos(), held) << "nothing consumed while silent";

    ring->beat(); // the service is back: reading resumes where it stopped
    // One frame was read before the silence, so the remaining three, 0.03 to 0.08, must follow
    // without a loss.
    EXPECT_THAT(driver->readInput(3, 2), ElementsAreArray(audio.begin() + 2, audio.end()));
}

TEST_F(DriverIO, EveryHeartbeatRestartsTheThreeSeconds) {
    ring->startCapture(48000, 2);
    driver->startIO();
    // Twenty seconds pass in total, far beyond the limit, but no gap between two beats is longer
    // than two seconds.
    for (int second = 0; second < 10; ++second) {
        platform.advance(std::chrono::seconds(2));
        ring->beat();
        ring->write({0.5f, 0.5f});
        EXPECT_THAT(driver->readInput(1, 2), ElementsAre(0.5f, 0.5f)) << "second " << second;
    }
}

// ---- the ring's rate ---------------------------------------------------------------------------

TEST_F(DriverIO, TheFirstCycleAdoptsTheRingRateUnderANewSeedWithoutRestartingTheClock) {
    ring->startCapture(44100, 2);
    driver->startIO();
    const std::uint64_t anchor = platform.now();
    platform.runPending(); // StartIO asked the host to follow the ring
    EXPECT_THAT(host.configurationRequests(), ElementsAre(44100u));
    // Drops what the host recorded at the start, so that the notices counted below come from the
    // rate change alone.
    host.clear();

    // A period is 16384 frames, about 341 ms at 48 kHz and 372 ms at 44.1 kHz. Half a second lies
    // past one period at either rate and short of two, so the sample time is 16384 before and
    // after the change.
    platform.advance(std::chrono::milliseconds(500)); // past the first period at 48 kHz (341 ms)
    double sampleTime = 0;
    std::uint64_t hostTime = 0, seed = 0;
    driver->zeroTimeStamp(sampleTime, hostTime, seed);
    ASSERT_EQ(sampleTime, 16384.0);
    ASSERT_EQ(seed, 1u);

    ring->write({0.5f, -0.5f});
    EXPECT_THAT(driver->readInput(1, 2), ElementsAre(0.5f, -0.5f));
    EXPECT_EQ(driver->nominalRate(), 44100.0);
    driver->zeroTimeStamp(sampleTime, hostTime, seed);
    EXPECT_EQ(seed, 2u);
    EXPECT_EQ(sampleTime, 16384.0) << "the anchor stays";
    // 16384 / 44100 s is 371,519,274 ns, cut to whole nanoseconds. At the old rate the period
    // would have ended 341,333,333 ns after the anchor.
    EXPECT_EQ(hostTime, anchor + 371'519'274) << "one period at 44.1 kHz after the same anchor";

    EXPECT_EQ(host.noticesOf(kDevice, kDevicePropertyNominalSampleRate), 0) << "never from the IO thread";
    // The IO cycle only queues the notice. It reaches the host when the pending work runs, here on
    // the test's command.
    platform.runPending();
    EXPECT_EQ(host.noticesOf(kDevice, kDevicePropertyNominalSampleRate), 1);
    EXPECT_EQ(env.logCount("DoIOOperation: rate synced to 44100 Hz from shm"), 1) << env.log();

    driver->readInput(1, 2);
    platform.runPending();
    EXPECT_EQ(host.noticesOf(kDevice, kDevicePropertyNominalSampleRate), 1) << "once per change";
}

TEST_F(DriverIO, ARingRateTheDeviceCannotPlayGivesSilenceNeverTheWrongSpeed) {
    ring->startCapture(48000, 2);
    driver->startIO();
    ring->setRateWord(32000);
    ring->write(ramp(8));
    const std::uint64_t before = ring->devicePos();
    EXPECT_THAT(driver->readInput(4, 2), Each(0.0f));
    // The second read shows that the refusal lasts, and that repeated silent cycles still lead to
    // a single log line.
    EXPECT_THAT(driver->readInput(4, 2), Each(0.0f));
    EXPECT_EQ(ring->devicePos(), before);
    EXPECT_EQ(driver->nominalRate(), 48000.0);
    platform.runPending();
    EXPECT_EQ(env.logCount("DoIOOperation: the ring carries 32000 Hz, which the device cannot play"), 1) << env.log();

    ring->setRateWord(48000); // the service switched to a rate the device plays
    // All four frames written during the mismatch are still there, because the silent reads
    // consumed none of them.
    EXPECT_THAT(driver->readInput(4, 2), ElementsAreArray(ramp(8)));
}

// ---- the device clock --------------------------------------------------------------------------

struct ClockCase {
    const char* why;
    std::uint32_t numerator;
    std::uint32_t denominator;
    double ticksPerFrame; // at 48 kHz
    // Host ticks from the anchor to the end of the given period. Multiplying before cutting off
    // the fraction keeps rounding from adding up: in nanoseconds at(4) is 1,365,333,333, one more
    // than four times at(1).
    std::uint64_t at(int periods) const { return static_cast<std::uint64_t>(periods * ticksPerFrame * 16384); }
};

class DeviceClock : public testing::TestWithParam<ClockCase> {};

TEST_P(DeviceClock, SamePeriodTwiceThenOnePeriodPerCall) {
    const ClockCase& c = GetParam();
    DriverTestEnvironment env;
    ManualPlatform platform(c.numerator, c.denominator);
    RecordingHost host;
    // Declared last and so destroyed first, while the environment, platform and host it was given
    // still exist.
    LoadedDriver driver(env.folder(), platform, host);
    driver.startIO();
    const std::uint64_t anchor = platform.now();

    double sampleTime = -1;
    std::uint64_t hostTime = 0, seed = 0;
    // One tick short of the first period, where repeated calls must both return the anchor. The
    // single tick added below reaches the boundary exactly.
    platform.advanceTicks(c.at(1) - 1);
    for (int call = 0; call < 2; ++call) {
        driver.zeroTimeStamp(sampleTime, hostTime, seed);
        EXPECT_EQ(sampleTime, 0.0);
        EXPECT_EQ(hostTime, anchor);
    }
    platform.advanceTicks(1);
    driver.zeroTimeStamp(sampleTime, hostTime, seed);
    EXPECT_EQ(sampleTime, 16384.0);
    EXPECT_EQ(hostTime, anchor + c.at(1));

    // Eleven periods have now passed, yet each call may move on by only one. The loop therefore
    // expects periods 2, 3 and 4 instead of a jump to the latest.
    platform.advanceTicks(c.at(10));
    for (int period = 2; period <= 4; ++period) {
        driver.zeroTimeStamp(sampleTime, hostTime, seed);
        EXPECT_EQ(sampleTime, 16384.0 * period);
        EXPECT_EQ(hostTime, anchor + c.at(period));
    }
    EXPECT_EQ(seed, 1u);
    driver.stopIO();
}

// The second case has ticks of 125 / 3 ns, so a 48 kHz frame lasts 500 ticks and a period
// 8,192,000. A driver that took ticks for nanoseconds would pass the first case and fail this one.
INSTANTIATE_TEST_SUITE_P(Timebases, DeviceClock, testing::Values(
    ClockCase{"nanoseconds", 1, 1, 1e9 / 48000},
    ClockCase{"24 MHz ticks", 125, 3, 500}),
    caseName<ClockCase>);

TEST_F(DriverIO, EveryFirstStartIORestartsTheClock) {
    driver->startIO();
    platform.advance(std::chrono::seconds(2));
    double sampleTime = 0;
    std::uint64_t hostTime = 0, seed = 0;
    driver->zeroTimeStamp(sampleTime, hostTime, seed);
    ASSERT_GT(sampleTime, 0.0);
    driver->stopIO();
    // The driven clock stands still between here and the new start, so the new anchor must equal
    // this value exactly.
    const std::uint64_t restart = platform.now();
    driver->startIO();
    driver->zeroTimeStamp(sampleTime, hostTime, seed);
    EXPECT_EQ(sampleTime, 0.0);
    EXPECT_EQ(hostTime, restart);
}

// ---- starting and stopping ---------------------------------------------------------------------

TEST_F(DriverIO, APropertyReadThatMappedTheRingLeavesOneMappingAfterStartIO) {
    ring->startCapture(48000, 2);
    ASSERT_EQ(mappingsOf(env.ringName()), 1) << "the test's own";
    // Called for its side effect: reading the rate makes the driver map the ring before any IO has
    // started.
    driver->nominalRate();
    EXPECT_EQ(mappingsOf(env.ringName()), 2);
    driver->startIO();
    driver->nominalRate();
    // Still the test's mapping and one of the driver's. A StartIO that mapped the ring again
    // beside the earlier mapping would give three.
    EXPECT_EQ(mappingsOf(env.ringName()), 2);
    driver->stopIO();
    EXPECT_EQ(mappingsOf(env.ringName()), 1) << "StopIO unmaps";
}

TEST_F(DriverIO, AStopWithoutAStartIsIgnoredAndNeverCountsBelowZero) {
    driver->stopIO();
    driver->stopIO();
    EXPECT_EQ(env.logCount("StopIO: no IO is running; ignored"), 2);
    EXPECT_EQ(driver->read<std::uint32_t>(kDevice, kDevicePropertyDeviceIsRunning), 0u);
    ring->startCapture(48000, 2);
    driver->startIO();
    // Had the two stray stops taken the count to -2, this start would not have been the first and
    // the device would not run.
    EXPECT_EQ(driver->read<std::uint32_t>(kDevice, kDevicePropertyDeviceIsRunning), 1u);
    ring->write({0.5f, 0.5f});
    EXPECT_THAT(driver->readInput(1, 2), ElementsAre(0.5f, 0.5f)) << "the start was a first start";
    driver->stopIO();
    EXPECT_EQ(driver->read<std::uint32_t>(kDevice, kDevicePropertyDeviceIsRunning), 0u);
    EXPECT_EQ(env.logCount("StopIO: last client stopped"), 1);
}

TEST_F(DriverIO, AfterTheLastStopTheDeviceIsSilentAgain) {
    ring->startCapture(48000, 2);
    driver->startIO();
    driver->stopIO();
    // Written after the stop, so there is fresh audio in the ring that a device still attached
    // would play.
    ring->write({0.5f, 0.5f});
    EXPECT_THAT(driver->readInput(1, 2), Each(0.0f));
}

} // namespace
} // namespace quavermint::test
