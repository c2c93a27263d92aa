/*
 * Checks an echo canceller that works on the microphone stream in blocks of 10 ms, using a far-end
 * stream that is fed through a reference object made by the canceller. The first tests cover the
 * block queue: which formats get an engine, how blocks are stamped, and what happens to queued
 * frames on a gap or when the canceller is switched off. The others build an artificial echo from
 * seeded noise and compare the energy of the output with that of the microphone. There the
 * reference gets each far-end block before the canceller gets the microphone block of the same
 * time.
 */
#include "core/dsp/EchoCancellerTransform.h"
#include "support/CaseName.h"
#include "support/CollectingSink.h"
#include "support/LogLineCapture.h"
#include "support/TimedFloatPackets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace quavermint {
namespace {

using test::kStart;
using test::kMs;
using test::packetOf;


// The fixed seed makes runs repeatable. Different seeds give unrelated noise, which is needed
// where the microphone's own sound must not look like part of the echo.
std::vector<float> noise(std::size_t n, std::uint32_t seed, float level)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-level, level);
    std::vector<float> out(n);
    for (float& s : out) {
        s = uniform(random);
    }
    return out;
}

struct FormatCase {
    const char* why;
    AudioDescription format;
    // A block is a hundredth of the sample rate, so 44100 gives 441 frames.
    int framesPerBlock; // 0: pass-through
};

class EchoCancellerFormats : public testing::TestWithParam<FormatCase> {};

TEST_P(EchoCancellerFormats, BuildsAnEngineOnlyForFloatAtLeast8k)
{
    const FormatCase& c = GetParam();
    test::LogLineCapture log;
    auto sink = std::make_shared<test::CollectingSink>();
    EchoCancellerTransform canceller(sink, c.format);
    EXPECT_EQ(canceller.framesPerBlock(), c.framesPerBlock) << c.why;
    const bool passThrough = c.framesPerBlock == 0;
    EXPECT_EQ(log.count("is not a float format it can run on; passing the mic through", spdlog::level::warn),
              passThrough ? 1 : 0);

    // Without an engine the request is refused with a warning and isEnabled() stays false, so a
    // caller must read it back to know the outcome.
    canceller.setEnabled(true);
    if (passThrough) {
        EXPECT_EQ(log.count("EchoCanceller: asked to turn on, but this build has no canceller", spdlog::level::warn), 1);
        EXPECT_FALSE(canceller.isEnabled());
        // A hundred frames of a non-zero byte, so that changed or silenced data would show. The
        // vector must stay alive during the push because the packet only points to it.
        std::vector<std::uint8_t> bytes(c.format.blockAlign * 100, 7);
        auto p = std::make_shared<MediaPacketSample>();
        p->timestamp = kStart;
        p->data = bytes.data();
        p->size = bytes.size();
        canceller.push(3, p);
        const auto packets = sink->packets();
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_EQ(packets[0].bytes, bytes) << "forwarded unchanged";
        EXPECT_EQ(packets[0].stream, 3);
    }
}

// 8000 and 7999 stand on either side of the lowest accepted rate.
INSTANTIATE_TEST_SUITE_P(Cases, EchoCancellerFormats, testing::Values(
    FormatCase{"44.1 kHz stereo float", AudioDescription::float32(44100, 2), 441},
    FormatCase{"48 kHz mono float", AudioDescription::float32(48000, 1), 480},
    FormatCase{"8 kHz is the lowest rate", AudioDescription::float32(8000, 1), 80},
    FormatCase{"16-bit integer", AudioDescription::pcm(48000, 2, 16, SampleFormat::SignedInt), 0},
    FormatCase{"below 8 kHz", AudioDescription::float32(7999, 1), 0}));

class EchoCanceller : public testing::Test {
protected:
    // Declared first so that it captures what the canceller logs from its construction on. The
    // sink must also come before the canceller, which is built with it.
    test::LogLineCapture log;
    std::shared_ptr<test::CollectingSink> sink = std::make_shared<test::CollectingSink>();
    EchoCancellerTransform canceller{sink, AudioDescription::float32(48000, 1)};

    void SetUp() override
    {
        canceller.setEnabled(true);
        canceller.start();
    }
};

TEST_F(EchoCanceller, ProcessesWhole10msBlocksStampedWithTheirFirstFrame)
{
    canceller.push(1, packetOf(noise(480, 1, 0.1f), kStart));
    auto packets = sink->packets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].floatCount(), 480u);
    EXPECT_EQ(packets[0].timestamp, kStart);
    EXPECT_EQ(packets[0].stream, 1);

    sink->clear();
    canceller.push(1, packetOf(noise(256, 2, 0.1f), kStart + 10 * kMs));
    EXPECT_TRUE(sink->packets().empty()) << "less than a block waits";
    // The queue already holds 256 frames, about 53,333 units of 100 ns, so this is where a packet
    // without a gap begins.
    const std::int64_t next = kStart + 10 * kMs + std::llround(256 * 1e7 / 48000);
    canceller.push(1, packetOf(noise(256, 3, 0.1f), next));
    packets = sink->packets();
    ASSERT_EQ(packets.size(), 1u);
    // 512 frames are queued by now: one block leaves and 32 frames stay behind.
    EXPECT_EQ(packets[0].floatCount(), 480u);
    // The time is that of the block's first frame, which came with the earlier packet, not that of
    // the packet that completed the block.
    EXPECT_EQ(packets[0].timestamp, kStart + 10 * kMs);
}

TEST_F(EchoCanceller, PacketOffTheQueueTimelineBy25msRestartsIt)
{
    canceller.push(1, packetOf(noise(256, 1, 0.1f), kStart));
    // 25 ms after the point where the queued 256 frames end.
    const std::int64_t late = kStart + std::llround(256 * 1e7 / 48000) + 25 * kMs;
    canceller.push(1, packetOf(noise(480, 2, 0.1f), late));
    const auto packets = sink->packets();
    // The queue restarts with the 480 new frames, exactly one block. Joined to the old 256 frames,
    // the block would have been stamped kStart.
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].timestamp, late) << "the queued 256 frames were dropped";
}

TEST_F(EchoCanceller, SwitchingOffFlushesTheQueuedFramesFirst)
{
    canceller.push(1, packetOf(noise(100, 1, 0.1f), kStart));
    canceller.setEnabled(false);
    const std::vector<float> next = noise(480, 2, 0.1f);
    // The sink is read only after this push, so the test fixes the order of the two packets but
    // not which call sends the queued frames.
    canceller.push(1, packetOf(next, kStart + 50 * kMs));
    const auto packets = sink->packets();
    ASSERT_EQ(packets.size(), 2u);
    // The 100 frames are less than a block, yet they are sent on with their own time and no
    // padding, so switching off loses no microphone sound.
    EXPECT_EQ(packets[0].floatCount(), 100u);
    EXPECT_EQ(packets[0].timestamp, kStart);
    EXPECT_EQ(packets[1].floats(), next) << "then the microphone passes through untouched";
    EXPECT_EQ(packets[1].timestamp, kStart + 50 * kMs);
}

TEST_F(EchoCanceller, SetEnabledLogsOnlyChanges)
{
    // SetUp() has turned the canceller on already, so the single "on" line below comes from there
    // and this call must add none.
    canceller.setEnabled(true);
    canceller.setEnabled(false);
    canceller.setEnabled(false);
    EXPECT_EQ(log.count("EchoCanceller: on", spdlog::level::info), 1);
    EXPECT_EQ(log.count("EchoCanceller: off", spdlog::level::info), 1);
}

TEST(EchoCancellerStereo, CancelledLeftChannelGoesToBothSides)
{
    auto sink = std::make_shared<test::CollectingSink>();
    EchoCancellerTransform canceller(sink, AudioDescription::float32(48000, 2));
    canceller.setEnabled(true);
    canceller.start();
    const std::vector<float> left = noise(4800, 1, 0.2f);
    std::vector<float> stereo(2 * left.size());
    for (std::size_t i = 0; i < left.size(); ++i) {
        stereo[2 * i] = left[i];
        stereo[2 * i + 1] = 0.0f; // the right channel differs completely
    }
    // One packet of 4800 frames holds ten blocks, and they all have to come out of this one push.
    canceller.push(1, packetOf(stereo, kStart));
    const std::vector<float> out = sink->allFloats();
    ASSERT_EQ(out.size(), stereo.size());
    double energy = 0.0;
    for (std::size_t i = 0; i < out.size(); i += 2) {
        // Exact equality is meant: the result for the left channel is copied to the right, not
        // computed a second time.
        ASSERT_EQ(out[i], out[i + 1]) << "frame " << i / 2;
        energy += out[i] * out[i];
    }
    EXPECT_GT(energy, 0.0) << "it is the left channel, not the silent right";
}

TEST(EchoCancellerMetrics, NoEngineIsNaN)
{
    // 4000 Hz is below the lowest rate, so no engine is built and there is nothing to measure. NaN
    // tells that apart from a measured 0.
    EchoCancellerTransform passThrough(nullptr, AudioDescription::float32(4000, 1));
    EXPECT_TRUE(std::isnan(passThrough.echoReturnLossEnhancement()));
}

// What the canceller made of a microphone that hears the far end at half level, `delayMs` late.
struct EchoResult {
    double reductionDb = 0.0;       // of the microphone's energy over the last three seconds
    std::size_t nonFiniteSamples = 0; // anywhere in the output
};

// The far end plays `far` at `rate`; the microphone hears it at half level, `delayMs` late, plus
// `nearNoise` (empty: none) of its own.
EchoResult measureEcho(EchoCancellerTransform& canceller, const std::vector<float>& far, int delayMs,
                       test::CollectingSink& nearSink, int rate = 48000, const std::vector<float>& nearNoise = {})
{
    // 10 ms, the canceller's own block length, so each pair of pushes below completes one block.
    const int block = rate / 100;
    auto farSink = std::make_shared<test::CollectingSink>();
    auto reference = canceller.createReference(farSink);
    canceller.setEnabled(true);
    canceller.start();

    // Multiplied before it is divided, so 40 ms at 44100 Hz gives 1764 samples.
    const std::size_t delay = static_cast<std::size_t>(delayMs * rate / 1000);
    std::vector<float> mic(far.size(), 0.0f);
    for (std::size_t i = 0; i < mic.size(); ++i) {
        // Until the delay has passed the microphone hears no echo. A non-finite far-end sample
        // stays non-finite when halved, so it reaches the microphone as well, one delay later.
        mic[i] = (i >= delay ? 0.5f * far[i - delay] : 0.0f) + (nearNoise.empty() ? 0.0f : nearNoise[i]);
    }
    // Only whole blocks are pushed. The comparison of the forwarded far end therefore needs a
    // length that is a multiple of the block, as the callers' whole seconds are.
    for (std::size_t at = 0; at + block <= far.size(); at += block) {
        const auto time = kStart + static_cast<std::int64_t>(at) * 10'000'000 / rate;
        reference->push(0, packetOf(std::vector<float>(far.begin() + at, far.begin() + at + block), time));
        canceller.push(1, packetOf(std::vector<float>(mic.begin() + at, mic.begin() + at + block), time));
    }
    const std::vector<float> forwarded = farSink->allFloats();
    EXPECT_TRUE(forwarded.size() == far.size() &&
                std::memcmp(forwarded.data(), far.data(), far.size() * sizeof(float)) == 0)
        << "the reference forwards the far end unchanged";

    const std::vector<float> out = nearSink.allFloats();
    EXPECT_EQ(out.size(), mic.size() / block * block);
    EchoResult result;
    double micEnergy = 0.0;
    double outEnergy = 0.0;
    // Output sample i is set against microphone sample i, which holds because the blocks come out
    // in order and none is missing.
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (!std::isfinite(out[i])) {
            ++result.nonFiniteSamples;
        } else if (i + 3 * static_cast<std::size_t>(rate) >= out.size() && std::isfinite(mic[i])) {
            micEnergy += static_cast<double>(mic[i]) * mic[i];
            outEnergy += static_cast<double>(out[i]) * out[i];
        }
    }
    // A tenth of the energy left gives 10 dB. The lower limit on outEnergy avoids a division by
    // zero when the output is silent.
    result.reductionDb = 10.0 * std::log10(micEnergy / std::max(outEnergy, 1e-20));
    return result;
}

double measureEchoReduction(EchoCancellerTransform& canceller, const std::vector<float>& far, int delayMs,
                            test::CollectingSink& nearSink)
{
    const EchoResult result = measureEcho(canceller, far, delayMs, nearSink);
    EXPECT_EQ(result.nonFiniteSamples, 0u);
    return result.reductionDb;
}

class EchoReduction : public testing::TestWithParam<int> {};

TEST_P(EchoReduction, AtLeast10dBOnWhiteNoise)
{
    auto nearSink = std::make_shared<test::CollectingSink>();
    EchoCancellerTransform canceller(nearSink, AudioDescription::float32(48000, 1));
    // Twelve seconds of noise leave nine for adapting before the measured part begins.
    const double reductionDb = measureEchoReduction(canceller, noise(12 * 48000, 42, 0.3f), GetParam(), *nearSink);
    EXPECT_GE(reductionDb, 10.0) << "delay " << GetParam() << " ms";
    RecordProperty("reduction_db", std::to_string(reductionDb));
}

TEST(EchoReductionMetric, ReportsTheEnhancementOnceTheFarEndHasActiveSegments)
{
    // The canceller measures only while the far end is well above its quietest level: bursts of
    // noise, a quarter second on and a quarter second (nearly) off.
    std::vector<float> far = noise(12 * 48000, 7, 0.3f);
    for (std::size_t i = 0; i < far.size(); ++i) {
        // 12000 samples are a quarter of a second. In the odd quarters the noise drops from 0.3 to
        // 0.003.
        if ((i / 12000) % 2 == 1) {
            far[i] *= 0.01f;
        }
    }
    auto nearSink = std::make_shared<test::CollectingSink>();
    EchoCancellerTransform canceller(nearSink, AudioDescription::float32(48000, 1));
    EXPECT_TRUE(std::isnan(canceller.echoReturnLossEnhancement())) << "no value before any audio";
    const double reductionDb = measureEchoReduction(canceller, far, 55, *nearSink);
    EXPECT_GE(reductionDb, 10.0);
    // The canceller's own figure has to reach 10 dB as well, next to the one measured from
    // outside.
    EXPECT_GE(canceller.echoReturnLossEnhancement(), 10.0);
}

// The delays are in milliseconds. 55 ms is five and a half blocks, so the echo does not always
// line up with block borders.
INSTANTIATE_TEST_SUITE_P(Delays, EchoReduction, testing::Values(30, 55, 80));

struct RateCase {
    int rate;
    bool nearNoise; // the microphone's own faint noise; without it the extended filter diverged at 8 kHz
};

class EchoCancellerRates : public testing::TestWithParam<RateCase> {};

// White noise on the far end, heard 40 ms late: at 8 and 16 kHz the canceller's output used to turn
// to NaN within seconds, with no error reported.
TEST_P(EchoCancellerRates, StaysFiniteAndCancelsAtEveryRateTheServiceAccepts)
{
    const RateCase& c = GetParam();
    auto nearSink = std::make_shared<test::CollectingSink>();
    EchoCancellerTransform canceller(nearSink, AudioDescription::float32(static_cast<std::uint32_t>(c.rate), 1));
    const std::size_t samples = 12 * static_cast<std::size_t>(c.rate);
    // The microphone's own noise is a hundredth of the far end's level and has another seed, so
    // the canceller cannot predict it from the reference.
    const EchoResult result = measureEcho(canceller, noise(samples, 42, 0.3f), 40, *nearSink, c.rate,
                                          c.nearNoise ? noise(samples, 9, 0.003f) : std::vector<float>{});
    EXPECT_EQ(result.nonFiniteSamples, 0u) << c.rate << " Hz";
    EXPECT_GE(result.reductionDb, 10.0) << c.rate << " Hz";
    // Stricter than the check of the output: finite samples at the end do not show whether a block
    // had gone non-finite on the way.
    EXPECT_EQ(canceller.nonFiniteBlocks(), 0u) << "the settings themselves do not diverge";
}

INSTANTIATE_TEST_SUITE_P(Rates, EchoCancellerRates,
                         testing::Values(RateCase{8000, false}, RateCase{8000, true}, RateCase{16000, false},
                                         RateCase{16000, true}, RateCase{32000, false}, RateCase{32000, true},
                                         RateCase{44100, false}, RateCase{44100, true}, RateCase{48000, false},
                                         RateCase{48000, true}),
                         [](const testing::TestParamInfo<RateCase>& param) {
                             // Each rate occurs twice, so the suffix keeps the names apart, as in
                             // 8000_clean and 8000_noisy. GoogleTest accepts only letters, digits
                             // and underscores here.
                             return std::to_string(param.param.rate) + (param.param.nearNoise ? "_noisy" : "_clean");
                         });

struct PoisonCase {
    const char* why;
    // True puts the value into the far end, false into the microphone's own sound.
    bool onFarEnd;
    float value;
};

class EchoCancellerNonFiniteInput : public testing::TestWithParam<PoisonCase> {};

// A non-finite sample from either end must neither come out nor stay in the canceller's state.
TEST_P(EchoCancellerNonFiniteInput, NeverComesOutAndTheCancellerGoesOn)
{
    const PoisonCase& c = GetParam();
    constexpr int rate = 16000;
    auto nearSink = std::make_shared<test::CollectingSink>();
    EchoCancellerTransform canceller(nearSink, AudioDescription::float32(rate, 1));
    std::vector<float> far = noise(8 * rate, 42, 0.3f);
    // Full length even when it stays silent, because measureEcho() reads one entry for each sample
    // of a non-empty vector.
    std::vector<float> nearNoise(far.size(), 0.0f);
    // The first second is left intact. After it one sample in 5333 is replaced, about three a
    // second up to the end, so the last three seconds that are measured contain such samples too.
    for (std::size_t i = rate; i < far.size(); i += rate / 3) {
        (c.onFarEnd ? far[i] : nearNoise[i]) = c.value;
    }
    const EchoResult result = measureEcho(canceller, far, 40, *nearSink, rate, nearNoise);
    EXPECT_EQ(result.nonFiniteSamples, 0u) << c.why;
    // The reduction is still required while bad samples keep arriving, so the canceller must keep
    // or quickly regain what it has learned.
    EXPECT_GE(result.reductionDb, 10.0) << c.why;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EchoCancellerNonFiniteInput,
    testing::Values(PoisonCase{"NaN on the far end", true, std::numeric_limits<float>::quiet_NaN()},
                    PoisonCase{"infinity on the far end", true, std::numeric_limits<float>::infinity()},
                    PoisonCase{"NaN from the microphone", false, std::numeric_limits<float>::quiet_NaN()},
                    PoisonCase{"minus infinity from the microphone", false, -std::numeric_limits<float>::infinity()}),
    test::caseName<PoisonCase>);

} // namespace
} // namespace quavermint
