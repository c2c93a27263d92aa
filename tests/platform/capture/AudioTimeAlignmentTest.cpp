/*
 * Checks how a device's delay in frames becomes time in units of 100 ns, and how a host time
 * becomes Unix time in the same unit. The latency tests, except the one for no device, build a
 * simulated device from four frame counts and call the logging form, the quiet form or both. The
 * last argument of those calls is true for input and false for output.
 */
#include "platform/capture/AudioTimeAlignment.h"
#include "support/LogLineCapture.h"
#include "support/SimWorldBuilder.h"

#include <gtest/gtest.h>

#include <ctime>

namespace quavermint {
namespace {

using hal::ObjectId;
using hal::sim::DeviceSpec;

struct Fixture {
    hal::sim::SimWorld world;
    ObjectId device = hal::kNoObject;

    explicit Fixture(DeviceSpec spec) { device = world.addDevice(std::move(spec)); }
};

DeviceSpec micWith(std::uint32_t buffer, std::uint32_t latency, std::uint32_t safety, std::uint32_t stream)
{
    DeviceSpec spec = DeviceSpec::input("Mic", "sim.mic");
    spec.bufferFrames = buffer;
    spec.latencyFrames = latency;
    spec.safetyOffsetFrames = safety;
    spec.streamLatencyFrames = stream;
    return spec;
}

TEST(AudioTimeAlignment, SumsTheFourTermsOverTheRateAndLogsThem)
{
    test::LogLineCapture log;
    Fixture fixture(micWith(512, 32, 24, 0));

    const double latency = AudioTimeAlignment::deviceLatency100ns(fixture.world, fixture.device, true);

    // 512 + 32 + 24 + 0 = 568 frames; at 48000 Hz that is 11.833 ms, or about 118333 units.
    EXPECT_NEAR(latency, 568.0 / 48000.0 * 1e7, 1e-6) << "about 11.83 ms";
    EXPECT_EQ(log.count("Latency (input): buffer=512 device=32 safety=24 stream=0 @ 48000Hz -> 11.83ms",
                        spdlog::level::info),
              1);
    EXPECT_NEAR(AudioTimeAlignment::deviceLatency100nsQuiet(fixture.world, fixture.device, true), latency, 1e-9);
    EXPECT_EQ(log.lines().size(), 1u) << "the quiet form logs nothing";
}

TEST(AudioTimeAlignment, CountsTheFirstStreamsLatencyOfTheScope)
{
    DeviceSpec spec = micWith(256, 0, 0, 100);
    // The device is made as an input, so it is given an output stream whose latency the output
    // scope can read. 256 + 100 = 356 frames, about 7.42 ms.
    spec.outputStreams = {2};
    Fixture fixture(spec);
    EXPECT_NEAR(AudioTimeAlignment::deviceLatency100ns(fixture.world, fixture.device, false), 356.0 / 48000.0 * 1e7, 1e-6);
}

TEST(AudioTimeAlignment, ClampsAtHalfASecond)
{
    Fixture fixture(micWith(48000, 0, 0, 0)); // a whole second of frames
    // 48000 frames would be 10,000,000 units. The logging form cuts that to 5,000,000 while the
    // quiet form returns the whole second, so the two agree only below the limit.
    EXPECT_EQ(AudioTimeAlignment::deviceLatency100ns(fixture.world, fixture.device, true), 5'000'000.0);
    EXPECT_NEAR(AudioTimeAlignment::deviceLatency100nsQuiet(fixture.world, fixture.device, true), 1e7, 1e-6);
}

TEST(AudioTimeAlignment, DeviceZeroGivesZeroWithoutALogLine)
{
    test::LogLineCapture log;
    hal::sim::SimWorld world;
    EXPECT_EQ(AudioTimeAlignment::deviceLatency100ns(world, hal::kNoObject, true), 0.0);
    EXPECT_TRUE(log.lines().empty());
}

TEST(AudioTimeAlignment, UnreadableTermsCountAsZeroAndNoRateGivesZeroWithAWarning)
{
    test::LogLineCapture log;
    Fixture fixture(micWith(512, 32, 24, 0));
    // Only the latency read is made to fail: its 32 frames drop out and 512 + 24 = 536 remain, so
    // one unreadable term does not spoil the sum.
    fixture.world.failCall(hal::sim::SimCall::getProperty, hal::Status::unknownProperty,
                           {.object = fixture.device, .selector = hal::Selector::latency, .scope = {}});
    EXPECT_NEAR(AudioTimeAlignment::deviceLatency100ns(fixture.world, fixture.device, true), 536.0 / 48000.0 * 1e7, 1e-6);

    fixture.world.failCall(hal::sim::SimCall::getProperty, hal::Status::unknownProperty,
                           {.object = fixture.device, .selector = hal::Selector::nominalSampleRate, .scope = {}});
    EXPECT_EQ(AudioTimeAlignment::deviceLatency100ns(fixture.world, fixture.device, true), 0.0);
    EXPECT_EQ(log.count("Latency: device " + std::to_string(fixture.device)
                            + " reports no sample rate; cannot convert frames to time",
                        spdlog::level::warn),
              1);
}

TEST(HostTime, ConvertsTheCurrentHostTimeToTheWallClock)
{
    timespec before{};
    clock_gettime(CLOCK_REALTIME, &before);
    const std::uint64_t converted = hostTimeToUnix100ns(hal::hostTimeNow());
    timespec after{};
    clock_gettime(CLOCK_REALTIME, &after);
    const auto toUnits = [](const timespec& t) {
        return static_cast<std::uint64_t>(t.tv_sec) * 10'000'000ull + static_cast<std::uint64_t>(t.tv_nsec) / 100;
    };
    // The wall clock is read before and after the conversion, so the result has to lie between the
    // two readings. One unit of slack on either side covers the truncation to 100 ns.
    EXPECT_GE(converted + 1, toUnits(before));
    EXPECT_LE(converted, toUnits(after) + 1);
    // 2,000,000,000 host time units are two seconds, or 20,000,000 units of 100 ns. Host time is
    // read afresh here, so the tolerance of 100,000 units, 10 ms, absorbs what passed since the
    // first reading.
    const std::uint64_t earlier = hostTimeToUnix100ns(hal::hostTimeNow() - 2'000'000'000ull);
    EXPECT_NEAR(static_cast<double>(converted - earlier), 2e7, 1e5) << "two seconds earlier reads two seconds earlier";
}

} // namespace
} // namespace quavermint
