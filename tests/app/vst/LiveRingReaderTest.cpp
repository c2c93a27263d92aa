// The live reader's preparation: its buffers hold two-channel blocks up to eight times the
// prepared size, and the DC filter covers every channel of the host's buses, at least two.
#include "app/vst/LiveRingReader.h"

#include <gtest/gtest.h>

namespace {

// The two capacities follow the block length alone and the filter count follows the bus: for a
// block of 512, scratch is 16 * 512 + 64 = 8256 and the channel buffer 8 * 512 + 32 = 4128,
// whether the host has two channels or six. dcChannels is the host's count raised to at least two,
// so 1 gives 2 and 6 stays 6.
struct PrepareCase {
    const char* why;
    int block;
    int channels;
    std::size_t scratch;
    std::size_t channelBuffer;
    int dcChannels;
};

class ReaderPrepare : public testing::TestWithParam<PrepareCase> {};

// The capacities are compared for equality, not as a minimum, so a change to the headroom factor
// or to the fixed spare of 64 and 32 samples has to be made in the cases below too.
TEST_P(ReaderPrepare, SizesItsBuffersForTheBlock) {
    const PrepareCase& c = GetParam();
    LiveRingReader reader(PluginBuild::instrument);
    reader.prepare(48000.0, c.block, c.channels);
    EXPECT_EQ(reader.scratchCapacity(), c.scratch) << c.why;
    EXPECT_EQ(reader.channelBufferCapacity(), c.channelBuffer) << c.why;
    EXPECT_EQ(reader.dcFilterChannels(), c.dcChannels) << c.why;
}

INSTANTIATE_TEST_SUITE_P(Cases, ReaderPrepare,
                         testing::Values(PrepareCase{"stereo, 512", 512, 2, 16 * 512 + 64, 8 * 512 + 32, 2},
                                         PrepareCase{"mono still filters two", 32, 1, 16 * 32 + 64, 8 * 32 + 32, 2},
                                         PrepareCase{"six channels", 4096, 6, 16 * 4096 + 64, 8 * 4096 + 32, 6}));

// A plain TEST does not use the ReaderPrepare class despite sharing its name. It registers under
// ReaderPrepare, while the parameterised cases run under Cases/ReaderPrepare.
TEST(ReaderPrepare, PreparedAgainForASmallerBlockShrinks) {
    LiveRingReader reader(PluginBuild::effect);
    reader.prepare(96000.0, 4096, 2);
    // The second call must replace the first call's sizes rather than keep the larger ones: 16 *
    // 32 + 64 = 576 samples are expected, where the block of 4096 had needed 65600.
    reader.prepare(44100.0, 32, 2);
    EXPECT_EQ(reader.scratchCapacity(), 16u * 32u + 64u);
    EXPECT_EQ(reader.dcFilterChannels(), 2);
}

} // namespace

// --- Streaming: an in-memory ring, an injected millisecond counter ---

#include "app/vst/RingHandover.h"
#include "InMemoryRing.h"
#include "support/ToneAnalysis.h"

#include <cmath>
#include <limits>
#include <thread>

namespace {

using quavermint::test::InMemoryRing;
using quavermint::test::SineWriter;

// Holds one reader, the ring it reads and the plug-in state between them, all driven from the
// test's own thread. Members are destroyed in reverse order, so the reader goes before the ring
// and the ring before the state. The atomics behind `parameters` are set by a test between blocks.
class LiveStream : public testing::Test {
public:
    // The destructor body runs before any member is destroyed, so a mutex that a test left locked
    // is released while the state holding it still exists.
    ~LiveStream() override {
        if (lockedByTest) {
            state.ringMutex.unlock();
        }
    }

    // May be called more than once in a test. The ring and the reader are new each time, but
    // `state` keeps its counters, so a test that starts twice resets those it checks. The old ring
    // is freed here while state.ring still points at it; handTo then overwrites that pointer, so
    // no block may run in between.
    void start(PluginBuild build, double hostRate, int block, std::uint32_t ringRate = 48000,
               std::uint32_t ringChannels = 2) {
        ring = std::make_unique<InMemoryRing>(ringRate, ringChannels);
        // The reader asks for the time through this lambda, which returns the member's present
        // value. Time stands still until a test changes nowMs, so a long run of blocks cannot make
        // the heartbeat look stale by itself.
        reader = std::make_unique<LiveRingReader>(build, [this] { return nowMs; });
        reader->prepare(hostRate, block, 2);
        // Both switches have to be on for audible output: in record mode the reader leaves early
        // with Outcome::recordMode, and with the output disabled it still reports played but
        // delivers silence.
        state.captureMode.store(CaptureMode::liveToTrack);
        state.outputEnabled.store(true);
        slot = ring->handTo(state);
        buffer.setSize(2, block);
    }

    // Fills the block with a known value before the reader sees it, as a host hands over a track's
    // input. A non-zero fill is what lets a test tell a block the reader cleared from one it never
    // touched; with the default 0 the two look alike.
    LiveRingReader::Outcome runBlock(float fill = 0.0f) {
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel) {
            juce::FloatVectorOperations::fill(buffer.getWritePointer(channel), fill, buffer.getNumSamples());
        }
        return reader->process(buffer, state, parameters);
    }

    // The block's final sample is the one farthest from whatever happens at its start, so with a
    // constant signal it shows the steady output level.
    float last(int channel) const { return buffer.getSample(channel, buffer.getNumSamples() - 1); }

    std::uint32_t nowMs = 5000;
    PluginCaptureState state;
    std::unique_ptr<InMemoryRing> ring;
    std::unique_ptr<LiveRingReader> reader;
    int slot = -1;
    juce::AudioBuffer<float> buffer;
    std::atomic<float> gain{0.0f};
    std::atomic<float> mono{0.0f};
    std::atomic<float> dcFilter{0.0f};
    LiveRingReader::Parameters parameters{&gain, &mono, &dcFilter};
    // Set by a test that locks state.ringMutex itself, so that the destructor knows to unlock it.
    bool lockedByTest = false;
};

// At 48 kHz the reader waits for a twentieth of a second, 48000 / 20 = 2400 frames. The first
// block is filled with 1.0 so that the zero magnitude afterwards proves the reader cleared it.
TEST_F(LiveStream, StaysSilentUntilThePrefillIsThere) {
    start(PluginBuild::instrument, 48000.0, 256);
    ring->writeConstant(2399, {0.5f, 0.5f});
    EXPECT_EQ(runBlock(1.0f), LiveRingReader::Outcome::nothingToPlay) << "2399 frames: one short of 2400";
    EXPECT_EQ(buffer.getMagnitude(0, buffer.getNumSamples()), 0.0f);
    EXPECT_EQ(ring->readPosition(slot), 0u) << "waiting reads nothing";

    // One frame is enough because the waiting block consumed nothing: 2399 + 1 reaches the target
    // exactly, which shows the limit is inclusive.
    ring->writeConstant(1, {0.5f, 0.5f});
    EXPECT_EQ(runBlock(), LiveRingReader::Outcome::played) << "2400 frames: the target";
    EXPECT_NEAR(last(0), 0.5f, 1e-5f);
    EXPECT_TRUE(reader->isPrimed());
}

// The expected values follow 1 + 0.05 * (available - target) / target, held between 0.98 and 1.02.
// With a target of 2400, a fill of 2640 is 10 % over and gives 1.005. The clamp takes over once
// the fill is 40 % off, at 3360 or 1440 frames.
struct DriftCase {
    const char* why;
    std::uint64_t available;
    double correction;
};

class DriftCorrection : public testing::TestWithParam<DriftCase> {};

TEST_P(DriftCorrection, KeepsTheFillNearTheTarget) {
    const DriftCase& c = GetParam();
    EXPECT_DOUBLE_EQ(LiveRingReader::driftCorrection(c.available, 2400), c.correction) << c.why;
}

// The arguments are the fill, the target and the half-width of the band. Inside the band the
// result is the target itself; outside, the fill moves towards the target by the band's width, so
// the result has no jump at the edge: 2800 becomes 2800 - 300 = 2500 and 1000 becomes 1000 + 300 =
// 1300.
TEST(DriftCorrection, ErrorsWithinTheBandAreNoDrift) {
    EXPECT_DOUBLE_EQ(LiveRingReader::fillBeyondBand(2400.0, 2400, 300.0), 2400.0);
    EXPECT_DOUBLE_EQ(LiveRingReader::fillBeyondBand(2699.0, 2400, 300.0), 2400.0);
    EXPECT_DOUBLE_EQ(LiveRingReader::fillBeyondBand(2101.0, 2400, 300.0), 2400.0);
    EXPECT_DOUBLE_EQ(LiveRingReader::fillBeyondBand(2800.0, 2400, 300.0), 2500.0) << "counted from the edge";
    EXPECT_DOUBLE_EQ(LiveRingReader::fillBeyondBand(1000.0, 2400, 300.0), 1300.0);
    EXPECT_DOUBLE_EQ(LiveRingReader::fillBeyondBand(2700.0, 2400, 0.0), 2700.0) << "no band";
}

INSTANTIATE_TEST_SUITE_P(Cases, DriftCorrection,
                         testing::Values(DriftCase{"at target", 2400, 1.0},
                                         DriftCase{"10 % above", 2640, 1.005},
                                         DriftCase{"10 % below", 2160, 0.995},
                                         DriftCase{"50 % above: 1.025 clamped", 3600, 1.02},
                                         DriftCase{"empty: 0.95 clamped", 0, 0.98},
                                         DriftCase{"far above", 1'000'000, 1.02}));

// The result never drops to 0 even for a rate of 0. The fill error is taken relative to the
// target, so a target of 0 would leave nothing to divide by.
TEST(DriftCorrection, PrefillTargetIsATwentiethOfASecond) {
    EXPECT_EQ(LiveRingReader::prefillTarget(48000), 2400u);
    EXPECT_EQ(LiveRingReader::prefillTarget(44100), 2205u);
    EXPECT_EQ(LiveRingReader::prefillTarget(20), 1u) << "below 2 becomes 1";
    EXPECT_EQ(LiveRingReader::prefillTarget(0), 1u);
}

// The second argument is the host block's length in seconds, and the target is the larger of 50 ms
// and the block plus 30 ms. For 3000 frames at 44.1 kHz that is 3000 / 44100 * 48000 = 3265.3 ring
// frames plus 1440, cut to 4705. Passing a frame count instead of seconds would give an enormous
// target.
TEST(DriftCorrection, PrefillTargetGrowsWithALongHostBlock) {
    EXPECT_EQ(LiveRingReader::prefillTarget(48000, 512 / 48000.0), 2400u) << "a short block: a twentieth";
    EXPECT_EQ(LiveRingReader::prefillTarget(48000, 960 / 48000.0), 2400u) << "20 ms and the margin: 50 ms";
    EXPECT_EQ(LiveRingReader::prefillTarget(48000, 4096 / 48000.0), 4096u + 1440u) << "the block and 30 ms";
    EXPECT_EQ(LiveRingReader::prefillTarget(48000, 3000 / 44100.0), 4705u) << "a 44.1 kHz host's block in 48 kHz frames";
}

// 512 frames at 44.1 kHz last 11.6 ms, short enough for the target to stay at 2400. The fill
// equals it, the drift correction is exactly 1, and the ratio is the bare 48000 / 44100, about
// 1.0884 ring frames per host frame.
TEST_F(LiveStream, AtTargetTheRatioIsTheRatesAlone) {
    start(PluginBuild::instrument, 44100.0, 512);
    ring->writeConstant(2400, {0.1f, 0.1f});
    ASSERT_EQ(runBlock(), LiveRingReader::Outcome::played);
    EXPECT_DOUBLE_EQ(reader->lastRatio(), 48000.0 / 44100.0);
}

TEST_F(LiveStream, A48kProducerFeedingA44kHostConsumesItsRatioAndGivesTheLookAheadBack) {
    start(PluginBuild::instrument, 44100.0, 512);
    ring->writeConstant(2400, {0.1f, 0.1f});
    const double ratio = 48000.0 / 44100.0;
    // Ring positions count bytes, and a stereo frame of floats takes 2 * 4 = 8 of them.
    constexpr std::uint64_t kFrameBytes = 8;
    double produced = 0.0;
    std::uint64_t before = ring->readPosition(slot);
    std::uint64_t consumedFrames = 0;
    for (int block = 0; block < 200; ++block) {
        ASSERT_EQ(runBlock(), LiveRingReader::Outcome::played) << "block " << block;
        const std::uint64_t after = ring->readPosition(slot);
        const std::uint64_t used = (after - before) / kFrameBytes;
        // lastRatio is read after the block, so it includes the drift correction that block used.
        // The product is fractional while the reader consumes whole frames, hence the rounding and
        // the one frame of slack: 557.28 allows 556 to 559.
        const double wanted = 512 * reader->lastRatio();
        EXPECT_GE(static_cast<double>(used), std::floor(wanted) - 1.0) << "block " << block;
        EXPECT_LE(static_cast<double>(used), std::ceil(wanted) + 1.0)
            << "block " << block << ": the 4 look-ahead frames and the rest of the window went back";
        consumedFrames += used;
        before = after;
        // The producer keeps pace: 512 host frames are worth 557.3 of its own.
        produced += 512 * ratio;
        // Whole frames are written and the fraction is carried to the next round. Dropping it
        // would lose about 0.28 frames a block, 56 over the 200 blocks, and nearly use up the 60
        // frames of tolerance on the fill below.
        const auto whole = static_cast<std::size_t>(produced);
        ring->writeConstant(whole, {0.1f, 0.1f});
        produced -= static_cast<double>(whole);
    }
    EXPECT_NEAR(static_cast<double>(consumedFrames) / (200.0 * 512.0), ratio, 0.002);
    // Measured after the producer's last write, the same point of the cycle at which the loop
    // began with 2400 frames. Just after a block the fill would be some 557 frames lower.
    const std::uint64_t fill = (ring->writePosition() - ring->readPosition(slot)) / kFrameBytes;
    EXPECT_NEAR(static_cast<double>(fill), 2400.0, 60.0) << "the fill stays near the target";
    EXPECT_EQ(state.underrunCount.load(), 0u);
}

// The first block runs at 5000 ms, so 8000 still plays and 8001 does not. The ring holds ample
// audio throughout, which leaves the missing beat as the reason for the silence.
TEST_F(LiveStream, FallsSilentAfterTheHeartbeatStopsAndPlaysWhenItBeatsAgain) {
    start(PluginBuild::instrument, 48000.0, 256);
    ring->writeConstant(20000, {0.5f, 0.5f});
    ASSERT_EQ(runBlock(), LiveRingReader::Outcome::played);
    nowMs += 3000;
    EXPECT_EQ(runBlock(), LiveRingReader::Outcome::played) << "3000 ms without a beat is not yet stale";
    nowMs += 1;
    EXPECT_EQ(runBlock(1.0f), LiveRingReader::Outcome::nothingToPlay) << "3001 ms is";
    EXPECT_EQ(buffer.getMagnitude(0, buffer.getNumSamples()), 0.0f);
    EXPECT_EQ(state.staleHeartbeatCount.load(), 1u);
    // Neither the time nor the audio in the ring changes here, so the recovery comes from the beat
    // alone.
    ring->beat();
    EXPECT_EQ(runBlock(), LiveRingReader::Outcome::played) << "the next beat brings the output back";
}

// The counter starts 256 ms before its wrap, so 2000 ms later it reads 1744. Unsigned subtraction
// of the two still gives 2000, below the limit of 3000; a comparison in a wider or signed type
// would get this wrong.
TEST_F(LiveStream, HeartbeatWatchSurvivesTheCounterWrapping) {
    nowMs = 0xFFFFFF00u;
    start(PluginBuild::instrument, 48000.0, 256);
    ring->writeConstant(20000, {0.5f, 0.5f});
    ASSERT_EQ(runBlock(), LiveRingReader::Outcome::played);
    nowMs += 2000; // wraps past 0
    EXPECT_EQ(runBlock(), LiveRingReader::Outcome::played);
}

// `rate` and `channels` go into the ring's header as they stand, while framesChannels is the
// layout the reader is expected to settle on and ringRateSeen the rate it reports in the state. A
// header rate of 0 is reported as 0 although the audio plays at the host's rate.
struct HeaderCase {
    const char* why;
    std::uint32_t rate;
    std::uint32_t channels;
    std::uint32_t framesChannels; // the frames written carry this many samples
    std::uint32_t ringRateSeen;
};

// LiveStream already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class HeaderNeverTrusted : public LiveStream, public testing::WithParamInterface<HeaderCase> {};

TEST_P(HeaderNeverTrusted, ReadsWithinTheClampedFormat) {
    const HeaderCase& c = GetParam();
    start(PluginBuild::instrument, 48000.0, 256, c.rate, c.channels);
    // Channels above the second stay at zero. If the reader took 16-channel frames for stereo,
    // those zeros would land in the output and miss the expected 0.5 and -0.5.
    std::vector<float> frame(c.framesChannels, 0.0f);
    frame[0] = 0.5f;
    if (c.framesChannels > 1) {
        frame[1] = -0.5f;
    }
    // The 384 kHz case needs the larger write: its pre-fill is 384000 / 20 = 19200 frames, and its
    // four blocks use 256 * 8 = 2048 frames each. The 16-channel case runs at 48 kHz, where 6000
    // frames cover the pre-fill of 2400 and come to 6000 * 16 * 4 = 384000 bytes.
    ring->writeConstant(c.framesChannels > 2 ? 6000 : 30000, frame); // one write stays within the capacity
    for (int block = 0; block < 4; ++block) {
        ASSERT_EQ(runBlock(), LiveRingReader::Outcome::played) << c.why;
    }
    EXPECT_EQ(state.ringRate.load(), c.ringRateSeen) << c.why;
    EXPECT_NEAR(last(0), 0.5f, 1e-4f) << c.why;
    EXPECT_NEAR(last(1), c.framesChannels > 1 ? -0.5f : 0.5f, 1e-4f) << c.why;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderNeverTrusted,
    testing::Values(HeaderCase{"0 channels read as stereo", 48000, 0, 2, 48000},
                    HeaderCase{"a mono capture plays on both sides", 48000, 1, 1, 48000},
                    HeaderCase{"1000 channels read as 16", 48000, 1000, 16, 48000},
                    HeaderCase{"rate 0: the host's rate, no conversion", 0, 2, 2, 0},
                    HeaderCase{"rate 7: clamped to 8000", 7, 2, 2, 8000},
                    HeaderCase{"rate 4 GHz: clamped to 384000", 4'000'000'000u, 2, 2, 384000}));

// The reader was prepared for two channels, and the host's buffer then changes width without
// another prepare. Filling the four-channel block with 1.0 shows that the upper two channels are
// cleared and not merely skipped.
TEST_F(LiveStream, AOneChannelHostPlaysTheFirstChannelAndAFourChannelHostGetsSilenceAboveTwo) {
    start(PluginBuild::instrument, 48000.0, 128);
    ring->writeConstant(20000, {0.5f, -0.5f});
    buffer.setSize(1, 128);
    ASSERT_EQ(runBlock(), LiveRingReader::Outcome::played);
    EXPECT_NEAR(last(0), 0.5f, 1e-5f);
    buffer.setSize(4, 128);
    ASSERT_EQ(runBlock(1.0f), LiveRingReader::Outcome::played);
    EXPECT_NEAR(last(1), -0.5f, 1e-5f);
    EXPECT_EQ(buffer.getMagnitude(2, 0, 128), 0.0f);
    EXPECT_EQ(buffer.getMagnitude(3, 0, 128), 0.0f);
}

// The factor is 10^(dB / 20), so -6 dB gives 0.501187. Two groups depart from it: non-finite
// values count as 0 dB, and from -100 dB down the factor is exactly 0 where the formula would
// still give 0.00001.
struct GainCase {
    const char* why;
    float gainDb;
    float factor;
};

class GainValues : public LiveStream, public testing::WithParamInterface<GainCase> {};

TEST_P(GainValues, ScaleTheOutput) {
    const GainCase& c = GetParam();
    start(PluginBuild::instrument, 48000.0, 256);
    ring->writeConstant(20000, {0.5f, -0.25f});
    gain.store(c.gainDb);
    // The level is checked on the second block that runs with this gain, and at its last sample,
    // so a gain still settling in the first block would not disturb the comparison.
    ASSERT_EQ(runBlock(), LiveRingReader::Outcome::played);
    ASSERT_EQ(runBlock(), LiveRingReader::Outcome::played);
    EXPECT_FLOAT_EQ(last(0), 0.5f * c.factor) << c.why;
    EXPECT_FLOAT_EQ(last(1), -0.25f * c.factor) << c.why;
}

INSTANTIATE_TEST_SUITE_P(Cases, GainValues,
                         testing::Values(GainCase{"0 dB leaves the samples untouched", 0.0f, 1.0f},
                                         GainCase{"nan (a host may set it) is 0 dB", std::nanf(""), 1.0f},
                                         GainCase{"inf is 0 dB", std::numeric_limits<float>::infinity(), 1.0f},
                                         GainCase{"-inf is 0 dB", -std::numeric_limits<float>::infinity(), 1.0f},
                                         GainCase{"-6 dB", -6.0f, 0.501187f},
                                         GainCase{"+12 dB, the top", 12.0f, 3.981072f},
                                         GainCase{"-24 dB, the bottom of the range", -24.0f, 0.0630957f},
                                         GainCase{"-100 dB mutes", -100.0f, 0.0f},
                                         GainCase{"below -100 dB mutes", -140.0f, 0.0f}));

// Mono is the mean of the two sides, (0.5 - 0.25) / 2 = 0.125, so it cannot exceed the louder
// side. With the switch off the block still counts as played; activeUse is what tells the two
// situations apart.
TEST_F(LiveStream, MonoSumsBothSidesAndTheOutputSwitchMutes) {
    start(PluginBuild::instrument, 48000.0, 256);
    ring->writeConstant(20000, {0.5f, -0.25f});
    mono.store(1.0f);
    ASSERT_EQ(runBlock(), LiveRingReader::Outcome::played);
    EXPECT_FLOAT_EQ(last(0), 0.125f);
    EXPECT_FLOAT_EQ(last(1), 0.125f);
    EXPECT_TRUE(state.activeUse.load());

    state.outputEnabled.store(false);
    ASSERT_EQ(runBlock(), LiveRingReader::Outcome::played);
    EXPECT_EQ(buffer.getMagnitude(0, buffer.getNumSamples()), 0.0f);
    EXPECT_FALSE(state.activeUse.load());
    EXPECT_GT(state.outputPeak.load(), 0.1f) << "the peak is measured before the switch";
}

// The injected counter stays at 5000 ms throughout, so the three seconds are counted from the
// audio played: 299 * 480 / 48000 = 2.99 s falls just short. Each block's frames are written
// before it is read, which keeps the pre-fill of 2400 in reserve.
TEST_F(LiveStream, AudioReachedAfterThreeSecondsOfRealOutput) {
    start(PluginBuild::instrument, 48000.0, 480);
    SineWriter sine(1000.0, 48000.0, 2);
    ring->write(sine.next(2400));
    for (int block = 0; block < 299; ++block) {
        ring->write(sine.next(480));
        ASSERT_EQ(runBlock(), LiveRingReader::Outcome::played);
    }
    EXPECT_FALSE(state.audioReached.load()) << "299 blocks of 10 ms";
    ring->write(sine.next(480));
    runBlock();
    EXPECT_TRUE(state.audioReached.load()) << "300 blocks: 3 s";
}

// A 1 kHz tone from a 48 kHz producer that keeps pace with the host: it comes out at 1 kHz, at its
// level and without a gap or splice, whatever the host's rate.
class ToneThroughReader : public LiveStream, public testing::WithParamInterface<double> {};

TEST_P(ToneThroughReader, StaysOneKilohertzAndContinuous) {
    const double hostRate = GetParam();
    constexpr int kBlock = 512;
    start(PluginBuild::instrument, hostRate, kBlock);
    SineWriter sine(1000.0, 48000.0, 2);
    ring->write(sine.next(2400));
    double produced = 0.0;
    std::vector<float> output;
    const int blocks = static_cast<int>(2.0 * hostRate / kBlock);
    for (int block = 0; block < blocks; ++block) {
        ASSERT_EQ(runBlock(), LiveRingReader::Outcome::played) << "block " << block;
        output.insert(output.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + kBlock);
        // Converts the host block into producer frames: 557.28 at 44.1 kHz, 512 at 48 kHz and 256
        // at 96 kHz. The fraction is carried over, so the producer neither gains nor loses ground
        // across the run.
        produced += kBlock * 48000.0 / hostRate;
        const auto whole = static_cast<std::size_t>(produced);
        ring->write(sine.next(whole));
        produced -= static_cast<double>(whole);
    }
    // The first 64 samples are left out so that the start of the stream does not count as a gap.
    const std::span<const float> settled(output.data() + 64, output.size() - 64);
    EXPECT_NEAR(quavermint::test::zeroCrossingFrequency(settled, hostRate), 1000.0, 2.0);
    EXPECT_NEAR(quavermint::test::toneAmplitude(settled, hostRate, 1000.0), 0.5, 0.01);
    EXPECT_LT(quavermint::test::worstStep(settled, hostRate, 1000.0, 0.5), 1.05) << "no gap, no splice";
    EXPECT_EQ(state.underrunCount.load(), 0u);
}

INSTANTIATE_TEST_SUITE_P(HostRates, ToneThroughReader, testing::Values(44100.0, 48000.0, 96000.0),
                         [](const testing::TestParamInfo<double>& rate) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and std::to_string of a double would put a decimal point in
                             // them.
                             return std::to_string(static_cast<int>(rate.param)) + "Hz";
                         });

// A producer that writes its capture in chunks of `chunkFrames` as the clock goes and a host that
// asks for a block of `block` frames whenever one has passed, both on one simulated clock. The
// producer may have left `backlogFrames` in the slot before the host's first block, and may drop
// `lateBacklogFrames` more into it at `lateBacklogAt` seconds.
struct Timeline {
    // Tests fill this with designated initialisers, which must follow the order of declaration, so
    // moving a member breaks their calls. The defaults give a producer writing every 10 ms and a
    // host taking a block every 10.67 ms.
    double hostRate = 48000.0;
    int block = 512;
    std::size_t chunkFrames = 480;
    double seconds = 4.0;
    std::size_t backlogFrames = 0;
    std::size_t lateBacklogFrames = 0;
    double lateBacklogAt = 0.0;
    double hostClock = 1.0; // the host's clock against the producer's: 1.005 runs 5000 ppm fast
};

// Plays producer and host against each other in one thread, so a run is repeatable. Its simulated
// time is separate from nowMs, which does not move, and therefore even 30 simulated seconds do not
// touch the heartbeat check.
class LiveTimeline : public LiveStream {
public:
    // The first channel of what the host got.
    std::vector<float> run(const Timeline& t) {
        start(PluginBuild::instrument, t.hostRate, t.block);
        SineWriter sine(1000.0, 48000.0, 2);
        ring->write(sine.next(t.backlogFrames));
        std::vector<float> output;
        // One millisecond is well below the chunk and block periods used here. Whatever falls due
        // within a step is handled in a fixed order, the producer's chunk first, then the late
        // backlog, then the host's block.
        const double step = 0.001;
        double nextWrite = 0.0;
        double nextBlock = 0.0;
        bool lateDone = t.lateBacklogFrames == 0;
        for (double now = 0.0; now < t.seconds; now += step) {
            while (nextWrite <= now) {
                ring->write(sine.next(t.chunkFrames));
                // The next time is advanced by the nominal period and not from `now`, so rounding
                // up to the millisecond grid does not add up into clock drift of its own.
                // nextBlock below works the same way.
                nextWrite += static_cast<double>(t.chunkFrames) / 48000.0;
            }
            if (!lateDone && now >= t.lateBacklogAt) {
                ring->write(sine.next(t.lateBacklogFrames));
                lateDone = true;
            }
            while (nextBlock <= now) {
                // Blocks without playback are left out, so the output starts with the first played
                // block and is shorter than the simulated time. A sample's index is thus its
                // position in the played audio, and the tests check the size before they take a
                // window.
                if (runBlock() == LiveRingReader::Outcome::played) {
                    output.insert(output.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + t.block);
                }
                // A hostClock above 1 shortens the period: at 1.005 a block of 512 is due every
                // 10.61 ms instead of 10.67, while the samples are still treated as 48 kHz.
                nextBlock += t.block / (t.hostRate * t.hostClock);
            }
        }
        return output;
    }
};

// The service's first write can be half a second at once: the reader starts from the newest
// twentieth of a second instead of playing the backlog 2 % fast for half a minute.
TEST_F(LiveTimeline, APrimingBacklogIsSkippedNotPlayedFast) {
    const std::vector<float> out = run({.seconds = 3.0, .backlogFrames = 24000});
    ASSERT_GT(out.size(), 2u * 48000u);
    // From the second second on: the first holds the drift correction settling on the producer's
    // chunks (a few tenths of a per cent).
    const std::span<const float> secondSecond(out.data() + 48000, 48000);
    EXPECT_NEAR(quavermint::test::zeroCrossingFrequency(secondSecond, 48000.0), 1000.0, 2.0)
        << "1020 Hz would be the backlog drained at the drift clamp";
    EXPECT_EQ(state.backlogSkipCount.load(), 1u);
    // Bytes divided by 8 give stereo frames. The limit of 4800 leaves room for the producer's
    // chunks on top of the target of 2400, yet lies far below the 24000 frames of the backlog.
    const std::uint64_t fill = (ring->writePosition() - ring->readPosition(slot)) / 8;
    EXPECT_LT(fill, 2u * 2400u) << "the fill is near the target, not half a second";
    EXPECT_EQ(state.underrunCount.load(), 0u);
}

TEST_F(LiveTimeline, ABacklogArrivingLaterIsSkippedToo) {
    const std::vector<float> out = run({.seconds = 4.0, .lateBacklogFrames = 24000, .lateBacklogAt = 1.0});
    ASSERT_GT(out.size(), 3u * 48000u);
    // The window opens about half a second after the backlog arrives. Draining 24000 extra frames
    // at 2 % would take 24000 / 960 = 25 s, so a reader that had not skipped them would still be
    // running near 1020 Hz here.
    const std::span<const float> afterIt(out.data() + static_cast<std::ptrdiff_t>(1.5 * 48000), 48000);
    EXPECT_NEAR(quavermint::test::zeroCrossingFrequency(afterIt, 48000.0), 1000.0, 2.0);
    EXPECT_EQ(state.backlogSkipCount.load(), 1u);
    EXPECT_EQ(state.underrunCount.load(), 0u);
}

// A producer and a host that both work in steps of 512 frames, their clocks 20 ppm apart: sampled
// once a block, the fill swings by a whole chunk as the two slowly slide past each other. That is
// no drift: the pitch stays put, second by second.
TEST_F(LiveTimeline, AFillSwingingByAProducerChunkLeavesThePitchAlone) {
    // At 20 ppm the two clocks slide by 0.96 frames a second. Taken at face value, a swing of 512
    // frames around 2400 would mean a correction of 0.05 * 512 / 2400, over 1 %, and move the tone
    // by more than 10 Hz; the test allows 0.5 Hz.
    const std::vector<float> out = run({.chunkFrames = 512, .seconds = 12.0, .hostClock = 1.00002});
    ASSERT_GT(out.size(), 11u * 48000u);
    for (std::size_t second = 1; second < 11; ++second) {
        const std::span<const float> window(out.data() + second * 48000, 48000);
        EXPECT_NEAR(quavermint::test::zeroCrossingFrequency(window, 48000.0), 1000.0, 0.5) << "second " << second;
    }
    EXPECT_EQ(state.underrunCount.load(), 0u);
}

// A host clock far off the producer's (5000 ppm either way) is still followed: the fill settles
// inside the target's margin, without an underrun or a skipped backlog.
class ClockOff : public LiveTimeline, public testing::WithParamInterface<double> {};

TEST_P(ClockOff, IsFollowedWithoutAnUnderrun) {
    for (const int block : {512, 4096}) {
        // Both block lengths run on the same fixture, and `state` outlives the restart inside run,
        // so the counters are cleared by hand.
        state.underrunCount.store(0);
        state.backlogSkipCount.store(0);
        run({.block = block, .seconds = 30.0, .hostClock = GetParam()});
        EXPECT_EQ(state.underrunCount.load(), 0u) << "blocks of " << block;
        EXPECT_LE(state.backlogSkipCount.load(), 1u) << "blocks of " << block << ": at most the one at priming";
        // A fast host asks for more frames per second than the producer makes, so it must take
        // less per frame: 1 / 1.005 is about 0.995. At 0.995 it is about 1.005, and both lie well
        // inside the 2 % clamp.
        EXPECT_NEAR(reader->lastRatio(), 1.0 / GetParam(), 0.001) << "blocks of " << block;
    }
}

INSTANTIATE_TEST_SUITE_P(Clocks, ClockOff, testing::Values(1.005, 0.995),
                         [](const testing::TestParamInfo<double>& clock) {
                             return clock.param > 1.0 ? std::string("hostFast") : std::string("hostSlow");
                         });

// Host blocks longer than a twentieth of a second: the fill the reader keeps covers the block, so
// the tone plays on without a gap.
struct LongBlockCase {
    // The target here is the block plus 30 ms: 4096 frames at 48 kHz need 5536 and 3000 need 4440.
    // A block of 2048 lasts just 42.7 ms, but with the margin it also passes 50 ms and raises the
    // target to 3488.
    const char* why;
    double hostRate;
    int block;
};

class LongHostBlocks : public LiveTimeline, public testing::WithParamInterface<LongBlockCase> {};

TEST_P(LongHostBlocks, PlayWithoutAGap) {
    const LongBlockCase& c = GetParam();
    const std::vector<float> out = run({.hostRate = c.hostRate, .block = c.block, .seconds = 5.0});
    ASSERT_GT(out.size(), static_cast<std::size_t>(3.0 * c.hostRate)) << c.why;
    const std::span<const float> settled(out.data() + 64, out.size() - 64);
    EXPECT_EQ(state.underrunCount.load(), 0u) << c.why;
    EXPECT_LT(quavermint::test::worstStep(settled, c.hostRate, 1000.0, 0.5), 1.05) << c.why << ": no gap, no splice";
    EXPECT_NEAR(quavermint::test::zeroCrossingFrequency(settled, c.hostRate), 1000.0, 2.0) << c.why;
}

INSTANTIATE_TEST_SUITE_P(Blocks, LongHostBlocks,
                         testing::Values(LongBlockCase{"4096 at 48 kHz", 48000.0, 4096},
                                         LongBlockCase{"3000 at 48 kHz", 48000.0, 3000},
                                         LongBlockCase{"4096 at 44.1 kHz", 44100.0, 4096},
                                         LongBlockCase{"3000 at 44.1 kHz", 44100.0, 3000},
                                         LongBlockCase{"2048 at 48 kHz", 48000.0, 2048}));

// A host that sends more than it announced (16 times, far beyond the reader's spare room): the
// reader plays the block in pieces of the prepared length, without growing a buffer on the audio
// thread, and the tone runs on across them.
TEST_F(LiveStream, ABlockLongerThanPreparedIsPlayedInPiecesWithoutGrowing) {
    start(PluginBuild::instrument, 48000.0, 256);
    SineWriter sine(1000.0, 48000.0, 2);
    ring->write(sine.next(2400));
    const std::size_t scratch = reader->scratchCapacity();
    const std::size_t channel = reader->channelBufferCapacity();
    std::vector<float> output;
    for (int round = 0; round < 40; ++round) {
        // 4096 is 16 prepared blocks, while the channel buffer holds 8 * 256 + 32 = 2080 samples,
        // so the long block cannot pass through in one go. Alternating the lengths also tests the
        // seam on the way back to a short block.
        const int length = round % 2 == 0 ? 256 : 4096;
        // The last argument tells JUCE to keep the existing allocation when it is large enough.
        // The old contents need not survive, because runBlock refills the buffer.
        buffer.setSize(2, length, false, false, true);
        ring->write(sine.next(static_cast<std::size_t>(length)));
        ASSERT_EQ(runBlock(), LiveRingReader::Outcome::played) << "round " << round;
        output.insert(output.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + length);
    }
    EXPECT_EQ(reader->scratchCapacity(), scratch);
    EXPECT_EQ(reader->channelBufferCapacity(), channel);
    // Counting pieces instead of host blocks would give 20 + 20 * 16 = 340.
    EXPECT_EQ(state.blockCount.load(), 40u) << "a host block counts once";
    const std::span<const float> settled(output.data() + 64, output.size() - 64);
    EXPECT_LT(quavermint::test::worstStep(settled, 48000.0, 1000.0, 0.5), 1.05);
    EXPECT_EQ(state.underrunCount.load(), 0u);
}

// --- The effect build leaves the track's input untouched wherever it has nothing to play ---

struct ExitCase {
    // `arrange` receives a stream that has been started but has not yet run a block, and brings
    // about one reason for not playing. `outcome` is expected from both builds, which differ in
    // what they leave in the buffer.
    const char* why;
    std::function<void(LiveStream&)> arrange;
    LiveRingReader::Outcome outcome;
};

class EffectEarlyExit : public LiveStream {
public:
    // TestBody is pure virtual in testing::Test. The empty override makes the fixture an ordinary
    // object that a test can create for itself.
    void TestBody() override {}
};

class EffectPassThrough : public testing::TestWithParam<ExitCase> {};

TEST_P(EffectPassThrough, LeavesTheInputAndTheInstrumentLeavesSilence) {
    const ExitCase& c = GetParam();
    for (const PluginBuild build : {PluginBuild::effect, PluginBuild::instrument}) {
        // A new stream for each build keeps a withdrawn ring, a held lock or a moved clock from
        // reaching the other build. The destructor releases the lock at the end of the iteration.
        EffectEarlyExit stream;
        stream.start(build, 48000.0, 256);
        c.arrange(stream);
        EXPECT_EQ(stream.runBlock(0.25f), c.outcome) << c.why;
        const float expected = build == PluginBuild::effect ? 0.25f : 0.0f;
        for (int channel = 0; channel < 2; ++channel) {
            EXPECT_EQ(stream.buffer.getSample(channel, 0), expected) << c.why;
            EXPECT_EQ(stream.buffer.getSample(channel, 255), expected) << c.why;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EffectPassThrough,
    testing::Values(
        ExitCase{"Record mode", [](LiveStream& s) { s.state.captureMode.store(CaptureMode::record); },
                 LiveRingReader::Outcome::recordMode},
        ExitCase{"another instance holds the lease", [](LiveStream& s) { s.state.leaseOwner.store(false); },
                 LiveRingReader::Outcome::nothingToPlay},
        ExitCase{"no ring", [](LiveStream& s) { s.state.ring.store(nullptr); }, LiveRingReader::Outcome::nothingToPlay},
        ExitCase{"waiting for the pre-fill", [](LiveStream& s) { s.ring->writeConstant(100, {0.5f, 0.5f}); },
                 LiveRingReader::Outcome::nothingToPlay},
        ExitCase{"ringMutex busy",
                 [](LiveStream& s) {
                     // Far more than the pre-fill is written first, so that a lack of audio cannot
                     // be what stops playback.
                     s.ring->writeConstant(20000, {0.5f, 0.5f});
                     s.state.ringMutex.lock(); // unlocked below by the fixture's end
                     s.lockedByTest = true;
                 },
                 LiveRingReader::Outcome::nothingToPlay},
        ExitCase{"stale heartbeat",
                 [](LiveStream& s) {
                     s.ring->writeConstant(20000, {0.5f, 0.5f});
                     // A block has to run first so that the reader has seen the present heartbeat;
                     // the 3001 ms are then counted from there.
                     s.runBlock();
                     s.nowMs += 3001;
                 },
                 LiveRingReader::Outcome::nothingToPlay},
        ExitCase{"host not prepared", [](LiveStream& s) { s.reader->prepare(0.0, 256, 2); s.ring->writeConstant(20000, {0.5f, 0.5f}); },
                 LiveRingReader::Outcome::nothingToPlay}));

TEST_F(LiveStream, EffectBuildLetsTheTrackThroughWhileTheCaptureIsSilentAndKeepsItsPlace) {
    start(PluginBuild::effect, 44100.0, 441);
    ring->writeConstant(2400, {0.00005f, -0.00005f}); // the target: nothing to skip
    const std::uint64_t before = ring->readPosition(slot);
    EXPECT_EQ(runBlock(0.25f), LiveRingReader::Outcome::silentGate);
    EXPECT_EQ(buffer.getSample(0, 100), 0.25f);
    EXPECT_EQ(state.silentGateCount.load(), 1u);
    // The fill is exactly the target, so the ratio is 48000 / 44100 and the block uses 441 *
    // 1.0884 = 480 frames. Advancing through silence keeps the fill from growing while the gate is
    // closed.
    const std::uint64_t used = (ring->readPosition(slot) - before) / 8;
    EXPECT_EQ(used, static_cast<std::uint64_t>(std::lround(441 * reader->lastRatio())))
        << "a block's worth is consumed, the look-ahead goes back";

    // The instrument plays the same silence.
    start(PluginBuild::instrument, 44100.0, 441);
    ring->writeConstant(4800, {0.00005f, -0.00005f});
    // The same near-silence counts as played in this build, so the 0.25 passed in must be replaced
    // by the capture's tiny level.
    EXPECT_EQ(runBlock(0.25f), LiveRingReader::Outcome::played);
    EXPECT_LT(buffer.getMagnitude(0, 441), 0.0001f);
}

// The link unmaps the ring while the audio thread streams it: withdrawRing waits for the block that
// loaded it, so the mapping (freed here right after) is never read after the fact. AddressSanitizer
// and ThreadSanitizer watch this test.
TEST(RingHandover, UnmappingNeverRacesTheAudioThread) {
    PluginCaptureState state;
    state.captureMode.store(CaptureMode::liveToTrack);
    state.outputEnabled.store(true);
    std::atomic<bool> done{false};
    // A constant clock rules out a stale heartbeat, so the audio thread keeps reading whichever
    // ring is published.
    LiveRingReader reader(PluginBuild::instrument, [] { return 1000u; });
    reader.prepare(48000.0, 64, 2);
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 64);
        LiveRingReader::Parameters none;
        while (!done.load()) {
            reader.process(buffer, state, none);
        }
    });
    for (int round = 0; round < 200; ++round) {
        auto ring = std::make_unique<InMemoryRing>(48000, 2);
        // 4000 frames exceed the pre-fill of 2400, so a block that picks up the ring can really
        // stream from it instead of merely waiting.
        ring->writeConstant(4000, {0.5f, 0.5f});
        ring->handTo(state);
        std::this_thread::yield();
        // The ring must be withdrawn before it is freed. The returned pointer is the one handTo
        // published, and InMemoryRing still owns that memory, so the reset below is what releases
        // it.
        ASSERT_EQ(withdrawRing(state), ring->get());
        ring.reset(); // unmapped
    }
    // The flag has to be set before the join, since the audio loop ends on nothing else. The join
    // in turn comes before the state and the reader used by that thread go out of scope.
    done.store(true);
    audio.join();
}

} // namespace
