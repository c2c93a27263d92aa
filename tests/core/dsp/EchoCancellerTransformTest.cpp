#include "core/dsp/EchoCancellerTransform.h"
#include "support/CollectingSink.h"
#include "support/LogLineCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace quavermint {
namespace {

constexpr std::int64_t kStart = 17'000'000'000'000'000; // a wall-clock time in 100-ns units
constexpr std::int64_t kMs = 10'000;

std::shared_ptr<MediaPacketSample> packetOf(const std::vector<float>& samples, std::int64_t timestamp)
{
    auto p = std::make_shared<MediaPacketSample>();
    p->timestamp = timestamp;
    p->data = reinterpret_cast<const std::uint8_t*>(samples.data());
    p->size = samples.size() * sizeof(float);
    return p;
}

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

    canceller.setEnabled(true);
    if (passThrough) {
        EXPECT_EQ(log.count("EchoCanceller: asked to turn on, but this build has no canceller", spdlog::level::warn), 1);
        EXPECT_FALSE(canceller.isEnabled());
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

INSTANTIATE_TEST_SUITE_P(Cases, EchoCancellerFormats, testing::Values(
    FormatCase{"44.1 kHz stereo float", AudioDescription::float32(44100, 2), 441},
    FormatCase{"48 kHz mono float", AudioDescription::float32(48000, 1), 480},
    FormatCase{"8 kHz is the lowest rate", AudioDescription::float32(8000, 1), 80},
    FormatCase{"16-bit integer", AudioDescription::pcm(48000, 2, 16, SampleFormat::SignedInt), 0},
    FormatCase{"below 8 kHz", AudioDescription::float32(7999, 1), 0}));

class EchoCanceller : public testing::Test {
protected:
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
    const std::int64_t next = kStart + 10 * kMs + std::llround(256 * 1e7 / 48000);
    canceller.push(1, packetOf(noise(256, 3, 0.1f), next));
    packets = sink->packets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].floatCount(), 480u);
    EXPECT_EQ(packets[0].timestamp, kStart + 10 * kMs);
}

TEST_F(EchoCanceller, PacketOffTheQueueTimelineBy25msRestartsIt)
{
    canceller.push(1, packetOf(noise(256, 1, 0.1f), kStart));
    const std::int64_t late = kStart + std::llround(256 * 1e7 / 48000) + 25 * kMs;
    canceller.push(1, packetOf(noise(480, 2, 0.1f), late));
    const auto packets = sink->packets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].timestamp, late) << "the queued 256 frames were dropped";
}

TEST_F(EchoCanceller, SwitchingOffFlushesTheQueuedFramesFirst)
{
    canceller.push(1, packetOf(noise(100, 1, 0.1f), kStart));
    canceller.setEnabled(false);
    const std::vector<float> next = noise(480, 2, 0.1f);
    canceller.push(1, packetOf(next, kStart + 50 * kMs));
    const auto packets = sink->packets();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].floatCount(), 100u);
    EXPECT_EQ(packets[0].timestamp, kStart);
    EXPECT_EQ(packets[1].floats(), next) << "then the microphone passes through untouched";
    EXPECT_EQ(packets[1].timestamp, kStart + 50 * kMs);
}

TEST_F(EchoCanceller, SetEnabledLogsOnlyChanges)
{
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
    canceller.push(1, packetOf(stereo, kStart));
    const std::vector<float> out = sink->allFloats();
    ASSERT_EQ(out.size(), stereo.size());
    double energy = 0.0;
    for (std::size_t i = 0; i < out.size(); i += 2) {
        ASSERT_EQ(out[i], out[i + 1]) << "frame " << i / 2;
        energy += out[i] * out[i];
    }
    EXPECT_GT(energy, 0.0) << "it is the left channel, not the silent right";
}

TEST(EchoCancellerMetrics, NoEngineIsNaN)
{
    EchoCancellerTransform passThrough(nullptr, AudioDescription::float32(4000, 1));
    EXPECT_TRUE(std::isnan(passThrough.echoReturnLossEnhancement()));
}

// The far end plays `far`; the microphone hears it at half level, `delayMs` late. Returns the
// reduction of the microphone's energy over the last three seconds, in dB.
double measureEchoReduction(EchoCancellerTransform& canceller, const std::vector<float>& far, int delayMs,
                            test::CollectingSink& nearSink)
{
    constexpr int rate = 48000;
    constexpr int block = rate / 100;
    auto farSink = std::make_shared<test::CollectingSink>();
    auto reference = canceller.createReference(farSink);
    canceller.setEnabled(true);
    canceller.start();

    const std::size_t delay = static_cast<std::size_t>(delayMs * rate / 1000);
    std::vector<float> mic(far.size(), 0.0f);
    for (std::size_t i = delay; i < mic.size(); ++i) {
        mic[i] = 0.5f * far[i - delay];
    }
    for (std::size_t at = 0; at + block <= far.size(); at += block) {
        const auto time = kStart + static_cast<std::int64_t>(at) * 10'000'000 / rate;
        reference->push(0, packetOf(std::vector<float>(far.begin() + at, far.begin() + at + block), time));
        canceller.push(1, packetOf(std::vector<float>(mic.begin() + at, mic.begin() + at + block), time));
    }
    EXPECT_EQ(farSink->allFloats(), far) << "the reference forwards the far end unchanged";

    const std::vector<float> out = nearSink.allFloats();
    EXPECT_EQ(out.size(), mic.size());
    double micEnergy = 0.0;
    double outEnergy = 0.0;
    for (std::size_t i = out.size() - 3 * rate; i < out.size(); ++i) {
        micEnergy += static_cast<double>(mic[i]) * mic[i];
        outEnergy += static_cast<double>(out[i]) * out[i];
    }
    return 10.0 * std::log10(micEnergy / std::max(outEnergy, 1e-20));
}

class EchoReduction : public testing::TestWithParam<int> {};

TEST_P(EchoReduction, AtLeast10dBOnWhiteNoise)
{
    auto nearSink = std::make_shared<test::CollectingSink>();
    EchoCancellerTransform canceller(nearSink, AudioDescription::float32(48000, 1));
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
        if ((i / 12000) % 2 == 1) {
            far[i] *= 0.01f;
        }
    }
    auto nearSink = std::make_shared<test::CollectingSink>();
    EchoCancellerTransform canceller(nearSink, AudioDescription::float32(48000, 1));
    EXPECT_TRUE(std::isnan(canceller.echoReturnLossEnhancement())) << "no value before any audio";
    const double reductionDb = measureEchoReduction(canceller, far, 55, *nearSink);
    EXPECT_GE(reductionDb, 10.0);
    EXPECT_GE(canceller.echoReturnLossEnhancement(), 10.0);
}

INSTANTIATE_TEST_SUITE_P(Delays, EchoReduction, testing::Values(30, 55, 80));

} // namespace
} // namespace quavermint
