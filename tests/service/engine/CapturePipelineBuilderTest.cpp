/*
 * Builds capture pipelines on a simulated audio system and checks which filters they hold, what
 * arrives at the sink and how a failed build ends. The SystemCapture fixture owns the log capture,
 * the simulated services and the collecting sink, and its derived fixtures add only the case
 * tables. Filter order, formats, missing pids and the aggregate device can be checked straight
 * after the build, while tests that listen to samples must start the pipeline, run simulated
 * cycles and stop it before reading the sink.
 */
#include "service/engine/CapturePipelineBuilder.h"

#include "core/dsp/ResamplerTransform.h"
#include "core/pipeline/QuavermintError.h"
#include "platform/capture/SystemAudioSourceCoreTaps.h"
#include "support/CaseName.h"
#include "support/CollectingSink.h"
#include "support/LogLineCapture.h"
#include "support/SimCaptureServices.h"
#include "support/SimWorldBuilder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <typeinfo>
#include <vector>

namespace quavermint {
namespace {

using hal::Status;
using hal::sim::SimCall;

// The sim's taps deliver what the default output plays: 48 kHz stereo float.
constexpr AudioDescription kTapFormat = AudioDescription::float32(48000, 2);

enum class Kind { source, resampler, sink };

// The kinds of the pipeline's filters in the order they were added.
std::vector<Kind> kindsOf(const MediaPipeline& pipeline, const std::shared_ptr<IMediaSink>& sink)
{
    std::vector<Kind> kinds;
    for (const auto& filter : pipeline.addedFilters()) {
        if (std::dynamic_pointer_cast<SystemAudioSourceCoreTaps>(filter)) {
            kinds.push_back(Kind::source);
        } else if (std::dynamic_pointer_cast<ResamplerTransform>(filter)) {
            kinds.push_back(Kind::resampler);
        } else if (filter == std::dynamic_pointer_cast<IMediaFilter>(sink)) {
            kinds.push_back(Kind::sink);
        } else {
            // Binding the object itself lets typeid report its dynamic class; the type of the
            // shared_ptr would be the same for every filter. The failure is non-fatal, so the
            // remaining filters are still classified.
            const IMediaFilter& unexpected = *filter;
            ADD_FAILURE() << "unexpected filter " << typeid(unexpected).name();
        }
    }
    return kinds;
}

// Speakers at 48 kHz with one application playing a constant 0.1 and another 0.2.
class SystemCapture : public testing::Test {
protected:
    // The two levels differ so that a sample tells who was heard: 0.3 is both applications, 0.1
    // only pid 101 and 0.2 only pid 102.
    SystemCapture()
    {
        sim.addPlayer(101, "com.spotify.client", 0.1f);
        sim.addPlayer(102, "org.videolan.vlc", 0.2f);
    }

    // Every chosen pid gets gain 1.0, so the levels set in the constructor reach the sink
    // unscaled. The gains vector must match chosenPids in length, which is why it is sized from
    // it.
    CapturePipeline build(const AudioDescription& format, const std::vector<std::uint32_t>& excludes = {},
                          bool chosen = false, const std::vector<std::uint32_t>& chosenPids = {})
    {
        return buildCapturePipeline(sim.services(), sink, format, std::make_shared<std::condition_variable>(),
                                    std::make_shared<std::mutex>(), excludes, true, chosen, chosenPids,
                                    std::vector<float>(chosenPids.size(), 1.0f), "");
    }

    // Frames the sink receives per simulated second, measured over `cycles` IO cycles after a few
    // that let the resampler settle.
    double framesPerSecond(unsigned cycles, std::uint32_t channels)
    {
        sim.world->runCycles(10);
        // Samples from the settling cycles are still in the sink, so only the growth from here on
        // is counted. The sink holds single floats, so the difference is divided by the channel
        // count: 2000 new stereo floats are 1000 frames.
        const std::size_t floatsBefore = sink->allFloats().size();
        const auto timeBefore = sim.world->simulatedTime();
        sim.world->runCycles(cycles);
        const std::size_t frames = (sink->allFloats().size() - floatsBefore) / channels;
        const std::chrono::duration<double> elapsed = sim.world->simulatedTime() - timeBefore;
        return static_cast<double>(frames) / elapsed.count();
    }

    // Members are constructed in this order, so log lines are already captured when the simulated
    // world is built, and the capture outlives the world on destruction.
    test::LogLineCapture logs;
    test::SimCaptureServices sim{test::SimWorldBuilder().output("Speakers", "sim.speakers").build()};
    std::shared_ptr<test::CollectingSink> sink = std::make_shared<test::CollectingSink>();
};

// --- the resampler only where the tap does not deliver the requested format -----------------------

struct FormatCase {
    // Appended to each expectation, so a failure says which row of the table broke.
    const char* why;
    AudioDescription requested;
    bool resampled;
};

class SystemCaptureFormat : public SystemCapture, public testing::WithParamInterface<FormatCase> {};

TEST_P(SystemCaptureFormat, InsertsAResamplerOnlyWhenTheTapFormatIsNotTheRequestedOne)
{
    const FormatCase& c = GetParam();
    const CapturePipeline built = build(c.requested);

    EXPECT_EQ(built.sourceFormat, kTapFormat) << c.why;
    EXPECT_EQ(built.resampling, c.resampled) << c.why;
    // Without a resampler the output format has to be the tap's own, since nothing in between
    // could change it.
    EXPECT_EQ(built.outputFormat, c.resampled ? c.requested : kTapFormat) << c.why;
    const std::vector<Kind> expected = c.resampled ? std::vector<Kind>{Kind::source, Kind::resampler, Kind::sink}
                                                   : std::vector<Kind>{Kind::source, Kind::sink};
    EXPECT_EQ(kindsOf(*built.pipeline, sink), expected) << c.why;
    EXPECT_EQ(logs.count("Audio capture permission granted"), 1) << c.why;
    EXPECT_EQ(logs.count("Capture format: 48000Hz 2ch 32bit"), 1) << c.why;
    // The line is expected for any conversion, not only a change of rate: the mono and 16-bit
    // cases both look for "Resampling: 48000Hz → 48000Hz".
    const std::string resamplingLine = "Resampling: 48000Hz → " + std::to_string(c.requested.sampleRate) + "Hz";
    EXPECT_EQ(logs.count(resamplingLine), c.resampled ? 1 : 0) << c.why;
    EXPECT_TRUE(built.missingPids.empty()) << c.why;
    // Capturing system audio goes through taps, so no input unit may be opened by the build.
    EXPECT_EQ(sim.world->liveInputUnits(), 0u) << c.why;
}

// Each converting row changes one property of the tap format, rate, channel count or sample type,
// so a comparison that overlooks one of them fails on exactly that row.
INSTANTIATE_TEST_SUITE_P(
    Cases, SystemCaptureFormat,
    testing::Values(FormatCase{"the tap's own format", kTapFormat, false},
                    FormatCase{"another rate", AudioDescription::float32(44100, 2), true},
                    FormatCase{"mono", AudioDescription::float32(48000, 1), true},
                    FormatCase{"16-bit integer output is converted",
                               AudioDescription::pcm(48000, 2, 16, SampleFormat::SignedInt), true}),
    test::caseName<FormatCase>);

// --- audio reaches the sink -----------------------------------------------------------------------

TEST_F(SystemCapture, AudioReachesTheSinkAtTheRequestedRate)
{
    const CapturePipeline built = build(AudioDescription::float32(44100, 2));
    built.pipeline->start();

    const double rate = framesPerSecond(60, 2);
    built.pipeline->stop();

    // The 2 percent margin, 882 Hz here, absorbs frames still held in the resampler or cut off at
    // the cycle boundaries, yet is far too small to let an unconverted 48000 Hz pass.
    EXPECT_NEAR(rate, 44100.0, 44100.0 * 0.02);
    const std::vector<float> samples = sink->allFloats();
    // This has to be fatal: the checks below index back from the end, and with an empty vector the
    // unsigned subtraction would wrap around.
    ASSERT_GT(samples.size(), 20000u);
    // Past the resampler's start-up the level of both applications comes through unchanged.
    EXPECT_NEAR(samples[samples.size() - 2], 0.3f, 1e-3f);
    EXPECT_NEAR(samples[samples.size() - 1], 0.3f, 1e-3f);
    EXPECT_EQ(built.pipeline->firstErrorCode(), 0);
}

TEST_F(SystemCapture, WithoutAResamplerTheTapFeedsTheSinkDirectly)
{
    const CapturePipeline built = build(kTapFormat);
    built.pipeline->start();
    const double rate = framesPerSecond(20, 2);
    built.pipeline->stop();

    EXPECT_NEAR(rate, 48000.0, 48000.0 * 0.02);
    // With no resampler there is no start-up to skip, so every sample from the first one on must
    // be the sum 0.1 + 0.2, within a tighter tolerance than in the resampled test.
    for (const float sample : sink->allFloats()) {
        ASSERT_NEAR(sample, 0.3f, 1e-5f);
    }
}

// --- the request's options reach the source --------------------------------------------------------

struct OptionsCase {
    const char* why;
    std::vector<std::uint32_t> excludes;
    bool chosen;
    std::vector<std::uint32_t> chosenPids;
    float level;                          // what the sink hears on every sample
    std::vector<std::uint32_t> missing;
};

class SystemCaptureOptions : public SystemCapture, public testing::WithParamInterface<OptionsCase> {};

TEST_P(SystemCaptureOptions, ReachTheSourceBeforeItsConfig)
{
    const OptionsCase& c = GetParam();
    const CapturePipeline built = build(kTapFormat, c.excludes, c.chosen, c.chosenPids);
    // Missing pids are known once the build returns, before the pipeline is started.
    EXPECT_EQ(built.missingPids, c.missing) << c.why;

    built.pipeline->start();
    sim.world->runCycles(4);
    built.pipeline->stop();
    const std::vector<float> samples = sink->allFloats();
    // Without this the loop below would pass on a sink that received nothing.
    ASSERT_FALSE(samples.empty()) << c.why;
    for (const float sample : samples) {
        ASSERT_NEAR(sample, c.level, 1e-5f) << c.why;
    }
}

// Pid 103 has no player in the fixture. Chosen together with 101 it is merely listed as missing
// and the build succeeds with level 0.1; the build throws only when no chosen application can be
// tapped, as the next test shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, SystemCaptureOptions,
    testing::Values(OptionsCase{"the whole system mix", {}, false, {}, 0.3f, {}},
                    OptionsCase{"an excluded application is not heard", {102}, false, {}, 0.1f, {}},
                    OptionsCase{"one chosen application", {}, true, {102}, 0.2f, {}},
                    OptionsCase{"a chosen application without audio is missing", {}, true, {101, 103}, 0.1f, {103}}),
    test::caseName<OptionsCase>);

TEST_F(SystemCapture, TheSourcesTextForUntappableAppsPassesToTheCaller)
{
    try {
        build(kTapFormat, {}, true, {900});
        FAIL() << "the build must throw";
    } catch (const std::runtime_error& error) {
        // The whole text is compared because it has to arrive unaltered, with no prefix or
        // rewording added on the way through the builder.
        EXPECT_STREQ(error.what(), "None of the selected apps could be recorded. Check that they are running and "
                                   "playing audio, then try again.");
    }
    // A build that throws must leave no tap or aggregate device behind in the audio system.
    EXPECT_EQ(sim.world->liveTaps(), 0u);
    EXPECT_EQ(sim.world->liveAggregateDevices(), 0u);
}

struct TagCase {
    const char* why;
    std::string tag;
    std::string aggregateUid; // the service's pid in the sim services is 4242; first aggregate of the process
};

class SystemCaptureTag : public SystemCapture, public testing::WithParamInterface<TagCase> {};

TEST_P(SystemCaptureTag, NamesTheAggregateDeviceOnlyWhenGiven)
{
    const TagCase& c = GetParam();
    // Calls the builder directly because the fixture's build always passes an empty tag.
    const CapturePipeline built = buildCapturePipeline(sim.services(), sink, kTapFormat,
                                                       std::make_shared<std::condition_variable>(),
                                                       std::make_shared<std::mutex>(), {}, true, false, {}, {}, c.tag);
    // The device is looked up by its exact uid while the built pipeline is still in scope. It
    // exists without start having been called, so the build itself creates it.
    EXPECT_NE(sim.device(c.aggregateUid), hal::kNoObject) << c.why;
    EXPECT_EQ(sim.world->liveAggregateDevices(), 1u) << c.why;
}

// An empty tag must not leave a trailing dot, while "take7" adds ".take7" after the final 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, SystemCaptureTag,
    testing::Values(TagCase{"the engine's empty tag", "", "com.quavermint.CaptureDevice.4242.0"},
                    TagCase{"a tag is appended", "take7", "com.quavermint.CaptureDevice.4242.0.take7"}),
    test::caseName<TagCase>);

// --- refused capture permission ---------------------------------------------------------------------

TEST_F(SystemCapture, RefusedPermissionThrowsBeforeAnySourceIsCreated)
{
    // Only the permission check's tap fails: a source that went on would be able to tap.
    sim.world->failCall(SimCall::createProcessTap, Status::unspecified, {}, 1);
    try {
        build(kTapFormat);
        FAIL() << "the build must throw";
    } catch (const PermissionError& error) {
        EXPECT_STREQ(error.what(), "Audio capture permission denied");
    }
    // Neither line may appear, which shows that the build stopped at the permission check and
    // never got as far as reading a format.
    EXPECT_FALSE(logs.contains("Audio capture permission granted"));
    EXPECT_FALSE(logs.contains("Capture format:"));
    EXPECT_EQ(sim.world->liveTaps(), 0u);
    EXPECT_EQ(sim.world->liveAggregateDevices(), 0u);
}

} // namespace
} // namespace quavermint
