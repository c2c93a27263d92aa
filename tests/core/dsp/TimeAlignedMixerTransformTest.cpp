/*
 * Tests a mixer that lines up float inputs by their timestamps and emits one continuous stream in
 * chunks of at most 10 ms. The fixture feeds constant levels for a master and a microphone and
 * moves a manual clock, so waits of seconds run at once and each output frame shows which inputs
 * it contains. The tests follow the timeline from its anchor through silence, gaps, overlaps, late
 * starts and master jumps, and check the fades at each edge. Packet stamps and the clock are
 * separate: stamps place the audio, while the clock measures how long an input has been quiet.
 */
#include "core/dsp/TimeAlignedMixerTransform.h"
#include "support/CollectingSink.h"
#include "support/LogLineCapture.h"
#include "support/TimedFloatPackets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace quavermint {
namespace {

using test::kStart;
using test::kMs;
using test::packetOf;

using namespace std::chrono_literals;

constexpr int kRate = 48000;
constexpr int kFramesPer10Ms = 480;
constexpr int kCrossfadeFrames = 240; // 5 ms
// The levels differ, so a frame of 0.25, 0.5 or 0.75 tells which inputs are in it. Their sum stays
// under 1.0, which the overlap test uses to spot frames that should have been skipped.
constexpr float kMasterLevel = 0.25f;
constexpr float kMicLevel = 0.5f;

// Steady time that moves only when the test says so.
struct ManualClock {
    std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
    // The returned function reads this object through its pointer, so later advances are seen by
    // the mixer. The clock must stay in place and outlive whatever holds the function.
    SteadyNow source()
    {
        return [this] { return now; };
    }
    void advance(std::chrono::milliseconds d) { now += d; }
};

// Mono so that one float is one frame.
class AlignedMixer : public testing::Test {
protected:
    // Declared before the mixer because members are destroyed in reverse order, and the mixer
    // holds a function that reads this clock.
    ManualClock clock;
    test::LogLineCapture log;
    std::shared_ptr<test::CollectingSink> sink = std::make_shared<test::CollectingSink>();
    std::shared_ptr<TimeAlignedMixerTransform> mixer;
    std::vector<std::pair<int, bool>> resumed;

    // Input 0 is the master and input 1 the microphone. The crossfade of 5 ms matches
    // kCrossfadeFrames, and the expected output sizes and fade values below depend on the two
    // agreeing.
    void SetUp() override
    {
        mixer = std::make_shared<TimeAlignedMixerTransform>(sink, std::vector<int>{0, 1},
                                                             AudioDescription::float32(kRate, 1), clock.source());
        mixer->setMasterInput(0);
        mixer->setCrossfadeMs(5.0);
        mixer->setResumedCallback([this](int input, bool silent) { resumed.emplace_back(input, silent); });
        mixer->start();
    }

    // Pushes a packet of one constant level; 480 frames cover 10 ms at 48 kHz. The timestamp is
    // given apart from the clock, so a test can shift one without the other.
    void push(int input, float level, std::int64_t timestamp, int frames = kFramesPer10Ms)
    {
        std::vector<float> samples(static_cast<std::size_t>(frames), level);
        mixer->push(input, packetOf(samples, timestamp));
    }

    // Both inputs deliver 10 ms each, 10 ms apart, from packet `first` to `last` - 1.
    void pushBoth(int first, int last)
    {
        // The clock moves after both pushes, so it ends 10 ms past the last delivery. Tests that
        // time a silence count from that last delivery, not from the end of the loop.
        for (int k = first; k < last; ++k) {
            push(0, kMasterLevel, kStart + k * 10 * kMs);
            push(1, kMicLevel, kStart + k * 10 * kMs);
            clock.advance(10ms);
        }
    }

    // The mixed output, with the time of its first frame; checks that packets are contiguous.
    std::vector<float> contiguousOutput(std::int64_t& firstTime) const
    {
        const auto packets = sink->packets();
        std::vector<float> out;
        firstTime = packets.empty() ? 0 : packets.front().timestamp;
        std::int64_t frames = 0;
        for (const auto& p : packets) {
            EXPECT_EQ(p.stream, 0);
            // The expected stamp comes from the total number of frames so far, so a lost, repeated
            // or rounded-off frame fails at the packet where it happens.
            EXPECT_EQ(p.timestamp, firstTime + frames * 10'000'000 / kRate) << "packet after " << frames << " frames";
            const auto f = p.floats();
            out.insert(out.end(), f.begin(), f.end());
            frames += static_cast<std::int64_t>(f.size());
        }
        return out;
    }
};

TEST_F(AlignedMixer, NonMasterWaitsThreeSecondsForTheMasterThenAnchorsAlone)
{
    int k = 0;
    for (; k < 300; ++k) { // 2990 ms of microphone alone
        push(1, kMicLevel, kStart + k * 10 * kMs);
        clock.advance(10ms);
    }
    EXPECT_TRUE(sink->packets().empty()) << "the timeline waits for the master";
    EXPECT_FALSE(log.contains("timeline anchored"));

    push(1, kMicLevel, kStart + k * 10 * kMs); // 3000 ms after the first push
    // The anchor is the stamp of the packet that ended the wait, not of the first one queued. The
    // 300 earlier packets of 10 ms lie before it, which is the 3000.0 ms trimmed below.
    EXPECT_EQ(log.count("Mixer: timeline anchored at " + std::to_string(kStart + k * 10 * kMs) + " (stream 1)"), 1);
    EXPECT_EQ(log.count("Mixer: input 0 never delivered a first buffer for 3000ms, mixing it as silence",
                        spdlog::level::warn),
              1);
    EXPECT_EQ(log.count("Mixer: input 1 was 3000.0ms behind; trimmed", spdlog::level::info), 1);

    std::int64_t first = 0;
    const std::vector<float> out = contiguousOutput(first);
    EXPECT_EQ(first, kStart + k * 10 * kMs);
    // The packet brings 480 frames, and 240 stay queued so that a fade-out is still possible if
    // nothing follows. That leaves 240 for the output.
    ASSERT_EQ(out.size(), static_cast<std::size_t>(kFramesPer10Ms - kCrossfadeFrames)) << "a crossfade's worth waits";
    // The trimmed queue fades in over 5 ms.
    EXPECT_NEAR(out[0], kMicLevel / (kCrossfadeFrames + 1), 1e-6);
    // The fade-in gain of frame i is (i + 1) / 241, so it runs from 1/241 to 240/241 and reaches
    // neither zero nor full level within the fade.
    EXPECT_NEAR(out.back(), kMicLevel * kCrossfadeFrames / (kCrossfadeFrames + 1), 1e-6);
    EXPECT_EQ(mixer->silentInputs(), std::vector<int>{0});
}

TEST_F(AlignedMixer, QuietInputHoldsTheMixFor250msThenIsMixedAsSilenceAndFadesBackIn)
{
    // The microphone's last push happens at 90 ms on the clock, and its audio ends at 100 ms on
    // the timeline. The grace time runs from the former.
    pushBoth(0, 10);
    std::int64_t first = 0;
    ASSERT_EQ(contiguousOutput(first).size(), static_cast<std::size_t>(10 * kFramesPer10Ms - kCrossfadeFrames));

    // The microphone stops for 300 ms; the master goes on.
    int k = 10;
    for (; k < 34; ++k) { // the master's pushes 10 ... 240 ms after the microphone's last one
        push(0, kMasterLevel, kStart + k * 10 * kMs);
        clock.advance(10ms);
    }
    EXPECT_EQ(sink->totalBytes() / 4, static_cast<std::size_t>(10 * kFramesPer10Ms - kCrossfadeFrames))
        << "the mix waits during the grace time";
    EXPECT_FALSE(log.contains("went silent"));
    // The clock reads 340 ms, which is 250 ms after the microphone's last push. The limit is
    // inclusive: this push already ends the wait.
    push(0, kMasterLevel, kStart + k * 10 * kMs); // 250 ms
    EXPECT_EQ(log.count("Mixer: input 1 went silent for 250ms, mixing it as silence", spdlog::level::warn), 1);
    clock.advance(10ms);
    for (++k; k < 40; ++k) {
        push(0, kMasterLevel, kStart + k * 10 * kMs);
        clock.advance(10ms);
    }
    // Back after 300 ms.
    push(1, kMicLevel, kStart + k * 10 * kMs);
    // The microphone was pushed first, so its data is queued before the master can move the mix
    // past this time.
    push(0, kMasterLevel, kStart + k * 10 * kMs);
    ++k;
    // A second pair is needed because 240 frames of the microphone stay in reserve. One packet
    // would give output up to back + 240, short of the back + 250 frames required below.
    push(1, kMicLevel, kStart + k * 10 * kMs);
    push(0, kMasterLevel, kStart + k * 10 * kMs);
    // One report for the whole return, not one per packet. The false flag says that the input is
    // no longer silent.
    EXPECT_EQ(resumed, (std::vector<std::pair<int, bool>>{{1, false}}));

    const std::vector<float> out = contiguousOutput(first);
    EXPECT_EQ(first, kStart);
    const std::size_t tailStart = 10 * kFramesPer10Ms - kCrossfadeFrames;
    // The tail that was held back fades out from full level ...
    EXPECT_NEAR(out[tailStart], kMasterLevel + kMicLevel * (kCrossfadeFrames - 1) / kCrossfadeFrames, 1e-5);
    // The fade-out gain is (239 - i) / 240: it starts at 239/240 and reaches exactly zero on its
    // last frame, leaving the master alone.
    EXPECT_NEAR(out[tailStart + kCrossfadeFrames - 1], kMasterLevel, 1e-6);
    // ... then the master alone ...
    for (std::size_t i = 10 * kFramesPer10Ms; i < 40 * kFramesPer10Ms; ++i) {
        ASSERT_NEAR(out[i], kMasterLevel, 1e-6) << "frame " << i;
    }
    // ... then the microphone fades back in at its own time.
    const std::size_t back = 40 * kFramesPer10Ms;
    ASSERT_GT(out.size(), back + kCrossfadeFrames + 10);
    EXPECT_NEAR(out[back], kMasterLevel + kMicLevel / (kCrossfadeFrames + 1), 1e-6);
    EXPECT_NEAR(out[back + kCrossfadeFrames - 1], kMasterLevel + kMicLevel * kCrossfadeFrames / (kCrossfadeFrames + 1),
                1e-6);
    EXPECT_NEAR(out[back + kCrossfadeFrames], kMasterLevel + kMicLevel, 1e-6);
}

TEST_F(AlignedMixer, BreakOf50msIsFilledWithZerosBetweenFades)
{
    pushBoth(0, 5);
    // The microphone's next packet is stamped 50 ms after where its queue ends.
    for (int k = 5; k < 12; ++k) {
        push(0, kMasterLevel, kStart + k * 10 * kMs);
        if (k == 5) {
            // The microphone's queue ends at 50 ms and this packet starts at 100 ms. It holds 70
            // ms in one piece, reaching 170 ms, so the master's end at 120 ms limits the mix and
            // not the microphone's reserve.
            push(1, kMicLevel, kStart + k * 10 * kMs + 50 * kMs, 7 * kFramesPer10Ms);
        }
        clock.advance(10ms);
    }
    EXPECT_EQ(log.count("Mixer: input 1 broke by 50.0ms; fading across it", spdlog::level::info), 1);

    std::int64_t first = 0;
    const std::vector<float> out = contiguousOutput(first);
    const std::size_t fadeOutStart = 5 * kFramesPer10Ms - kCrossfadeFrames;
    const std::size_t gapStart = 5 * kFramesPer10Ms;
    // 50 ms at 48 kHz are 2400 frames, so the break covers frames 2400 to 4799. The fade-out uses
    // the last 240 frames before it, and the fade-in starts at frame 4800.
    const std::size_t gapEnd = gapStart + 50 * kRate / 1000;
    ASSERT_GT(out.size(), gapEnd + kCrossfadeFrames);
    EXPECT_NEAR(out[fadeOutStart], kMasterLevel + kMicLevel * (kCrossfadeFrames - 1) / kCrossfadeFrames, 1e-5);
    for (std::size_t i = gapStart; i < gapEnd; ++i) {
        ASSERT_NEAR(out[i], kMasterLevel, 1e-6) << "zeros of the break at frame " << i;
    }
    EXPECT_NEAR(out[gapEnd], kMasterLevel + kMicLevel / (kCrossfadeFrames + 1), 1e-6) << "fades in";
    EXPECT_NEAR(out[gapEnd + kCrossfadeFrames], kMasterLevel + kMicLevel, 1e-6);
}

TEST_F(AlignedMixer, OverlapOf3msSkipsTheRepeatedFrames)
{
    pushBoth(0, 5);
    // The next microphone packet starts 3 ms before its queue ends; those 144 frames carry a marker.
    constexpr int overlapFrames = 3 * kRate / 1000;
    // The packet starts at 47 ms while the queue ends at 50 ms. Its first 144 frames repeat time
    // already queued, and the value 9.0 makes them visible if they reach the output.
    std::vector<float> samples(kFramesPer10Ms, kMicLevel);
    std::fill(samples.begin(), samples.begin() + overlapFrames, 9.0f);
    mixer->push(1, packetOf(samples, kStart + 50 * kMs - 3 * kMs));
    for (int k = 5; k < 8; ++k) {
        push(0, kMasterLevel, kStart + k * 10 * kMs);
    }
    // The sign gives the direction: positive for a gap, as in the test above, and negative for an
    // overlap.
    EXPECT_EQ(log.count("Mixer: input 1 broke by -3.0ms; fading across it", spdlog::level::info), 1);

    std::int64_t first = 0;
    const std::vector<float> out = contiguousOutput(first);
    // Skipping 144 of 480 frames extends the microphone to 57 ms, and the 5 ms reserve leaves 52
    // ms, or 2496 frames. The master reaches 80 ms and doesn't limit the mix.
    ASSERT_GE(out.size(), static_cast<std::size_t>(6 * kFramesPer10Ms - overlapFrames - kCrossfadeFrames));
    for (float v : out) {
        ASSERT_LT(v, 1.0f) << "no skipped frame reaches the mix";
    }
    // The frames after the skipped ones fade in where the queue ended.
    EXPECT_NEAR(out[5 * kFramesPer10Ms], kMasterLevel + kMicLevel / (kCrossfadeFrames + 1), 1e-6);
}

TEST_F(AlignedMixer, InputThatBeganBeforeTheAnchorIsTrimmedToIt)
{
    push(0, kMasterLevel, kStart);
    // The master's first packet has already anchored the timeline at kStart, so this one can't
    // move it back. Its first 8 ms have no place in the output.
    push(1, kMicLevel, kStart - 8 * kMs, 2 * kFramesPer10Ms);
    EXPECT_EQ(log.count("Mixer: input 1 began 8.0ms before the anchor; trimming to it", spdlog::level::info), 1);
    // 8 ms are 384 frames, and at 4 bytes for a mono float that makes 1536 bytes.
    EXPECT_EQ(log.count("Mixer: input 1 was 8.0ms behind; trimmed 1536 bytes to realign", spdlog::level::info), 1);
    EXPECT_NEAR(mixer->maxLatenessMs(), 8.0, 1e-9);

    std::int64_t first = 0;
    const std::vector<float> out = contiguousOutput(first);
    EXPECT_EQ(first, kStart);
    // 20 ms from 8 ms before the anchor leave 12 ms, less the 5 ms crossfade reserve.
    ASSERT_EQ(out.size(), static_cast<std::size_t>(7 * kRate / 1000));
    EXPECT_NEAR(out[0], kMasterLevel + kMicLevel / (kCrossfadeFrames + 1), 1e-6) << "the queue starts at the cursor";
}

TEST_F(AlignedMixer, MasterThatJumps30msIsRestampedAndItsOffsetReset)
{
    mixer->setMasterInput(0);
    // A second mixer with a single input writes to the same sink. The fixture's own mixer gets no
    // packets here, so what the sink holds comes from this one.
    auto only = std::make_shared<TimeAlignedMixerTransform>(sink, std::vector<int>{0},
                                                             AudioDescription::float32(kRate, 1), clock.source());
    only->setMasterInput(0);
    only->start();
    // Each packet arrives stamped 0.32 ms later than the count says: the offset follows.
    std::int64_t stamp = kStart;
    for (int k = 0; k < 20; ++k) {
        only->push(0, packetOf(std::vector<float>(kFramesPer10Ms, kMasterLevel), stamp));
        // 3200 units are 0.32 ms, so the last of the 20 packets is stamped 19 * 0.32 = 6.08 ms
        // later than its frame count says. That slow drift must be absorbed in the offset and not
        // treated as a jump.
        stamp += 10 * kMs + 3200;
    }
    EXPECT_LT(only->masterOffset(), -kMs) << "counted time runs behind the stamps";
    const std::size_t before = sink->packets().size();

    const std::int64_t counted = kStart + 20 * 10 * kMs;
    // Subtracting the offset cancels the drift learned so far. The corrected stamp then lies
    // exactly 30 ms after the counted time, which the log reports as -30.0ms, counted minus
    // stamped.
    only->push(0, packetOf(std::vector<float>(kFramesPer10Ms, kMasterLevel), counted - only->masterOffset() + 30 * kMs));
    EXPECT_EQ(log.count("Mixer: master input 0 jumped -30.0ms; re-stamping it", spdlog::level::warn), 1)
        << log.find("jumped");
    // Once the master is re-stamped, the old offset describes a relation that no longer holds, so
    // it starts again from zero.
    EXPECT_EQ(only->masterOffset(), 0);
    EXPECT_EQ(sink->packets().size(), before) << "the re-stamped master starts after the cursor";
}

TEST_F(AlignedMixer, GainIsClampedAndRampsOverOneChunkOnceMixing)
{
    mixer->setInputGain(1, 7.0f);
    // Gains are held to the range 0 to 4, and the getter returns the clamped value instead of the
    // requested one.
    EXPECT_EQ(mixer->inputGain(1), 4.0f);
    mixer->setInputGain(1, -1.0f);
    EXPECT_EQ(mixer->inputGain(1), 0.0f);
    mixer->setInputGain(9, 1.0f);
    EXPECT_EQ(mixer->inputGain(9), 0.0f) << "unknown inputs are ignored";
    mixer->setInputGain(1, 1.0f); // before anchoring: applies at once

    auto only = std::make_shared<TimeAlignedMixerTransform>(sink, std::vector<int>{0},
                                                             AudioDescription::float32(kRate, 1), clock.source());
    only->setInputGain(0, 2.0f);
    only->start();
    only->push(0, packetOf(std::vector<float>(kFramesPer10Ms, kMasterLevel), kStart));
    only->setInputGain(0, 1.0f); // anchored: ramps over the next chunk
    only->push(0, packetOf(std::vector<float>(kFramesPer10Ms, kMasterLevel), kStart + 10 * kMs));
    only->push(0, packetOf(std::vector<float>(kFramesPer10Ms, kMasterLevel), kStart + 20 * kMs));

    const auto packets = sink->packets();
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_FLOAT_EQ(packets[0].floats()[0], 2.0f * kMasterLevel);
    const auto ramp = packets[1].floats();
    // Frame i of the ramp has gain 2 - (i + 1) / 480. The first is a step below 2, frame 239 is
    // exactly 1.5 and the last is exactly 1, so the next chunk continues without a jump.
    EXPECT_NEAR(ramp.front(), kMasterLevel * (2.0f - 1.0f / kFramesPer10Ms), 1e-6);
    EXPECT_NEAR(ramp[kFramesPer10Ms / 2 - 1], kMasterLevel * 1.5f, 1e-6);
    EXPECT_NEAR(ramp.back(), kMasterLevel, 1e-6);
    EXPECT_FLOAT_EQ(packets[2].floats()[0], kMasterLevel);
}

TEST_F(AlignedMixer, UndeclaredAndUnstampedPacketsAreDroppedWithWarnings)
{
    push(5, kMicLevel, kStart);
    // A timestamp of 0 counts as missing. Such a packet can't be placed on the timeline, so it is
    // dropped and not queued.
    push(1, kMicLevel, 0);
    EXPECT_EQ(log.count("Mixer: dropping packet from undeclared stream 5", spdlog::level::warn), 1);
    EXPECT_EQ(log.count("Mixer: input 1 pushed an unstamped packet; dropping it (sources must set "
                        "MediaPacketSample::timestamp)",
                        spdlog::level::warn),
              1);
    EXPECT_FALSE(log.contains("timeline anchored"));
    EXPECT_TRUE(sink->packets().empty());
}

TEST_F(AlignedMixer, ChunksAreAtMost10msAndStopEmptiesQueuesAndStopsNext)
{
    auto only = std::make_shared<TimeAlignedMixerTransform>(sink, std::vector<int>{0},
                                                             AudioDescription::float32(kRate, 1), clock.source());
    // With one input there is nothing to wait for, so output starts on the first push even though
    // no master was named.
    only->start();
    only->push(0, packetOf(std::vector<float>(5 * kFramesPer10Ms, kMasterLevel), kStart));
    const auto packets = sink->packets();
    // The 50 ms packet is split into five chunks of 480 frames within the one push, with no
    // reserve kept back.
    ASSERT_EQ(packets.size(), 5u);
    for (const auto& p : packets) {
        EXPECT_EQ(p.floatCount(), static_cast<std::size_t>(kFramesPer10Ms));
    }
    only->stop();
    EXPECT_EQ(sink->stopCount(), 1);
    only->stop();
    // The stop must reach the next sink once, however often the mixer is stopped.
    EXPECT_EQ(sink->stopCount(), 1) << "a stopped mixer does nothing";
    only->push(0, packetOf(std::vector<float>(kFramesPer10Ms, kMasterLevel), kStart + 50 * kMs));
    EXPECT_EQ(sink->packets().size(), 5u) << "pushes after stop are ignored";
}

TEST(AlignedMixerFormat, NonFloatFormatIsLoggedAndInert)
{
    test::LogLineCapture log;
    auto sink = std::make_shared<test::CollectingSink>();
    // The constructor reports a format it can't mix through the log and doesn't throw, so a caller
    // still gets an object that accepts start and push.
    TimeAlignedMixerTransform mixer(sink, {0}, AudioDescription::pcm(48000, 2, 16, SampleFormat::SignedInt));
    EXPECT_EQ(log.count("TimeAlignedMixerTransform requires 32-bit float, got 16bit fmt=1", spdlog::level::err), 1);
    EXPECT_EQ(log.count("Mixer: 1 input(s), 48000Hz 2ch float32", spdlog::level::info), 1);
    mixer.start();
    std::vector<std::int16_t> samples(960, 1000);
    auto p = std::make_shared<MediaPacketSample>();
    p->timestamp = kStart;
    p->data = reinterpret_cast<const std::uint8_t*>(samples.data());
    p->size = samples.size() * 2;
    // The packet has a stamp and comes from the declared input 0, which leaves the sample format
    // as the reason that nothing comes out.
    mixer.push(0, p);
    EXPECT_TRUE(sink->packets().empty());
}

} // namespace
} // namespace quavermint
