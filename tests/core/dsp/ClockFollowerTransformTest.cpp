/*
 * Checks a transform that resamples a stream so that it stays on the timeline given by the
 * packets' own times. Packets are pushed on the test's thread and their output is in the sink when
 * push() returns, so nothing here has to wait. The first packet sets an anchor with a short
 * fade-in, later ones continue from it while a controller trims the ratio, and a jump of more than
 * 20 ms sets a new anchor. The last frames of the input are held back until the filter window
 * around them is complete, which explains the frame counts expected below.
 */
#include "core/dsp/ClockFollowerTransform.h"
#include "support/CollectingSink.h"
#include "support/LogLineCapture.h"
#include "support/TimedFloatPackets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace quavermint {
namespace {

using test::kStart;
using test::packetOf;

constexpr AudioDescription kMonoFloat = AudioDescription::float32(48000, 1);

// 10 ms of frames at 48 kHz last this long in 100-ns units.
constexpr std::int64_t kPacketTime = 100'000;

struct DroppedCase {
    const char* why;
    AudioDescription format;
    std::int64_t timestamp;
    std::size_t bytes;
};

class ClockFollowerDrops : public testing::TestWithParam<DroppedCase> {};

TEST_P(ClockFollowerDrops, InvalidPacketsProduceNothing)
{
    const DroppedCase& c = GetParam();
    auto sink = std::make_shared<test::CollectingSink>();
    ClockFollowerTransform follower(sink, c.format);
    follower.start();
    std::vector<std::uint8_t> bytes(c.bytes, 0);
    auto p = std::make_shared<MediaPacketSample>();
    p->timestamp = c.timestamp;
    p->data = bytes.data();
    p->size = bytes.size();
    // Pushing the packet four times shows that nothing is collected across packets either. In the
    // case with 4-byte packets and 8-byte frames, the four together would make two whole frames.
    for (int i = 0; i < 4; ++i) {
        follower.push(1, p);
    }
    EXPECT_TRUE(sink->packets().empty()) << c.why;
}

// A format is usable when blockAlign equals channels x 4. Two 16-bit channels give 4 where 8 is
// needed, and the third case claims 8 for one channel where 4 is needed. A time of 0 means that
// the packet carries none.
INSTANTIATE_TEST_SUITE_P(Cases, ClockFollowerDrops, testing::Values(
    DroppedCase{"unstamped packet", kMonoFloat, 0, 480 * 4},
    DroppedCase{"16-bit samples: blockAlign is not channels x 4", AudioDescription::pcm(48000, 2, 16, SampleFormat::SignedInt), kStart, 480 * 4},
    DroppedCase{"blockAlign that does not match the channels", AudioDescription{48000, 1, 32, SampleFormat::Float, 8, 384000}, kStart, 480 * 8},
    DroppedCase{"less than one frame", AudioDescription::float32(48000, 2), kStart, 4},
    DroppedCase{"no channels", AudioDescription{48000, 0, 32, SampleFormat::Float, 0, 0}, kStart, 480 * 4}));

TEST(ClockFollower, FirstPacketYields464FramesFadedInOver2msAndStampedOnTheTimeline)
{
    auto sink = std::make_shared<test::CollectingSink>();
    ClockFollowerTransform follower(sink, kMonoFloat);
    follower.setReferenceClock([] { return 1234LL; });
    follower.setInputOffset(5000);
    follower.start();

    // The window reaches 16 frames ahead of the frame it produces, so the last 16 of the 480 must
    // wait for the next packet and 464 come out.
    follower.push(1, packetOf(std::vector<float>(480, 1.0f), kStart));

    const auto packets = sink->packets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].stream, 1);
    // The clock's reading and the input offset are both added to the packet's own time.
    EXPECT_EQ(packets[0].timestamp, kStart + 1234 + 5000);
    const std::vector<float> out = packets[0].floats();
    ASSERT_EQ(out.size(), 464u);
    EXPECT_EQ(out[0], 0.0f) << "the fade starts from silence";
    // Frames 15 and up have their whole window inside the input; DC passes with unity gain.
    for (std::size_t i = 15; i < 96; ++i) {
        EXPECT_NEAR(out[i], static_cast<float>(i) / 96.0f, 1e-5) << "fade frame " << i;
    }
    for (std::size_t i = 96; i < out.size(); ++i) {
        EXPECT_NEAR(out[i], 1.0f, 1e-5) << "frame " << i;
    }
}

TEST(ClockFollower, SteadyPacketsContinueWithoutGapsOrRepeats)
{
    auto sink = std::make_shared<test::CollectingSink>();
    ClockFollowerTransform follower(sink, kMonoFloat);
    follower.start();
    std::int64_t frame = 0;
    for (int k = 0; k < 50; ++k) {
        std::vector<float> samples(480);
        for (float& s : samples) {
            // The frame number runs on across packets, so the input is one unbroken sine and a
            // lost or repeated frame would show as a step.
            s = static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(frame++) / 48000.0));
        }
        follower.push(1, packetOf(samples, kStart + k * kPacketTime));
    }
    const auto packets = sink->packets();
    ASSERT_EQ(packets.size(), 50u);
    std::int64_t framesSoFar = 0;
    for (const auto& p : packets) {
        // Each time is worked out from the frames sent so far and rounded once. The second packet
        // starts after 464 frames, at 96,667 units.
        EXPECT_EQ(p.timestamp, kStart + std::llround(framesSoFar * 1e7 / 48000.0));
        framesSoFar += static_cast<std::int64_t>(p.floatCount());
    }
    // The 16 frames are held back once for the whole stream, not once for each packet.
    EXPECT_EQ(framesSoFar, 50 * 480 - 16);
    // Past the fade, the output is the input sine itself (ratio 1, no phase shift).
    const std::vector<float> out = sink->allFloats();
    for (std::size_t i = 200; i < out.size(); ++i) {
        EXPECT_NEAR(out[i], std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / 48000.0), 2e-3) << i;
    }
    EXPECT_EQ(follower.reanchorCount(), 0u);
}

struct JumpCase {
    const char* why;
    std::int64_t lateBy; // 100-ns units
    bool reanchors;
    // Compared only when a new anchor is expected, so it stays empty in the other cases.
    const char* logged;
};

class ClockFollowerJumps : public testing::TestWithParam<JumpCase> {};

TEST_P(ClockFollowerJumps, ReanchorsOnlyBeyond20ms)
{
    const JumpCase& c = GetParam();
    test::LogLineCapture log;
    auto sink = std::make_shared<test::CollectingSink>();
    ClockFollowerTransform follower(sink, kMonoFloat);
    follower.start();
    const std::vector<float> samples(480, 0.25f);
    follower.push(1, packetOf(samples, kStart));
    // A packet on time would begin one packet length after the first, and lateBy moves it away
    // from there.
    const std::int64_t jumped = kStart + kPacketTime + c.lateBy;
    follower.push(1, packetOf(samples, jumped));

    EXPECT_EQ(follower.reanchorCount(), c.reanchors ? 1u : 0u) << c.why;
    EXPECT_EQ(log.count("against its own clock; re-anchoring (#1)", spdlog::level::warn), c.reanchors ? 1 : 0);
    if (c.reanchors) {
        EXPECT_TRUE(log.contains(c.logged)) << log.find("jumped");
        // The new anchor starts at the jumped packet's first frame and carries its time.
        const auto packets = sink->packets();
        ASSERT_EQ(packets.size(), 2u);
        EXPECT_EQ(packets[1].timestamp, jumped);
        EXPECT_EQ(packets[1].floats().front(), 0.0f) << "faded in again";
    }
}

// In 100-ns units 20 ms is 200,000, so 250,000 in either direction is past the limit and 100,000
// is within it. The logged jump keeps its sign.
INSTANTIATE_TEST_SUITE_P(Cases, ClockFollowerJumps, testing::Values(
    JumpCase{"25 ms late is a jump", 250'000, true, "ClockFollower: stream 1 jumped 25.0ms"},
    JumpCase{"25 ms early is a jump", -250'000, true, "ClockFollower: stream 1 jumped -25.0ms"},
    JumpCase{"10 ms late is absorbed by the controller", 100'000, false, ""},
    JumpCase{"on time", 0, false, ""}));

TEST(ClockFollower, RatioSettlesNear09995ForAClockRunning005PercentFast)
{
    auto sink = std::make_shared<test::CollectingSink>();
    // With no next transform the output goes nowhere, but the follower still consumes the packets
    // and steers its ratio.
    ClockFollowerTransform follower(nullptr, kMonoFloat);
    follower.start();
    const std::vector<float> samples(480, 0.1f);
    double minRatio = 1.0;
    double maxRatio = 1.0;
    constexpr int kPackets = 6000; // one minute of audio
    for (int k = 0; k < kPackets; ++k) {
        // Packets come 100,050 units apart where their 480 frames last 100,000. Over the minute
        // this adds up to about 30 ms, more than the 20 ms that count as a jump, so a follower
        // that did not correct its ratio would have to re-anchor.
        const auto timestamp = kStart + std::llround(k * 480 * (1e7 / 48000.0) * 1.0005);
        follower.push(1, packetOf(samples, timestamp));
        const double ratio = 1.0 + follower.driftPpm() / 1e6;
        minRatio = std::min(minRatio, ratio);
        maxRatio = std::max(maxRatio, ratio);
    }
    const double ratio = 1.0 + follower.driftPpm() / 1e6;
    // 1 / 1.0005 is about 0.9995, a drift near -500 ppm; the tolerance is 20 ppm.
    EXPECT_NEAR(ratio, 1.0 / 1.0005, 2e-5);
    // While it settles the ratio must stay within 1000 ppm of 1, so the correction never swings
    // far past its target.
    EXPECT_GE(minRatio, 0.999);
    EXPECT_LE(maxRatio, 1.001);
    EXPECT_EQ(follower.reanchorCount(), 0u);
}

TEST(ClockFollower, ReconfigureStartsOverAndReturnsWhatNextAnswers)
{
    // The follower starts over in the new format whether or not the next transform accepts it.
    // Only the returned value differs.
    for (const bool accepts : {true, false}) {
        test::LogLineCapture log;
        auto sink = std::make_shared<test::CollectingSink>();
        sink->setAcceptFormats(accepts);
        ClockFollowerTransform follower(sink, kMonoFloat);
        follower.start();
        // Leaves an anchor and held-back frames in the old format, which the change must discard.
        follower.push(1, packetOf(std::vector<float>(480, 0.5f), kStart));

        const MediaFormat stereo{MediaFormat::kRawPcm, AudioDescription::float32(48000, 2)};
        EXPECT_EQ(follower.reconfigureInput(stereo), accepts);
        EXPECT_EQ(log.count("ClockFollower: input is now 48000Hz 2ch; starting over", spdlog::level::info), 1);
        ASSERT_TRUE(sink->reconfiguredWith().has_value());
        EXPECT_EQ(sink->reconfiguredWith()->audio, stereo.audio);

        // The next packet anchors afresh in the new format.
        sink->clear();
        // 960 floats are 480 stereo frames. The packet is stamped 50 ms after the first and must
        // come out at exactly that time, 464 frames long like any first packet.
        follower.push(1, packetOf(std::vector<float>(2 * 480, 0.5f), kStart + 5 * kPacketTime));
        const auto packets = sink->packets();
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_EQ(packets[0].timestamp, kStart + 5 * kPacketTime);
        EXPECT_EQ(packets[0].floatCount(), 2u * 464u);
    }
    ClockFollowerTransform alone(nullptr, kMonoFloat);
    // With nobody to answer for the format, the result is false.
    EXPECT_FALSE(alone.reconfigureInput(MediaFormat{MediaFormat::kRawPcm, kMonoFloat}));
}

TEST(ClockFollowerTable, EveryRowHasUnityGainAndRowZeroPeaksAtTap15)
{
    const std::vector<float>& table = ClockFollowerTransform::sincTable();
    constexpr int taps = ClockFollowerTransform::kTaps;
    ASSERT_EQ(table.size(), static_cast<std::size_t>((ClockFollowerTransform::kPhases + 1) * taps));
    EXPECT_EQ(table.size() * sizeof(float), 65'664u);
    for (int p = 0; p <= ClockFollowerTransform::kPhases; ++p) {
        double sum = 0.0;
        for (int k = 0; k < taps; ++k) {
            sum += table[p * taps + k];
        }
        // A row whose taps add up to 1 leaves a constant input at its level. It has to hold for
        // each row, or the volume would change with the position between two input frames.
        EXPECT_NEAR(sum, 1.0, 1e-5) << "row " << p;
    }
    const auto rowZero = table.begin();
    // Tap 15 lies on the frame being produced, with 15 taps before it; the first-packet test
    // counts on the same alignment.
    EXPECT_EQ(std::max_element(rowZero, rowZero + taps) - rowZero, 15);
}

} // namespace
} // namespace quavermint
