/*
 * Builds the capture pipelines that contain a microphone, alone or mixed with system audio, on a
 * simulated sound server. The tests check the filters and their order, the format conversions, the
 * refusals and what an unplugged microphone does. The fixture holds the simulated devices, the
 * captured log and the sink; tests of structure look at the pipeline right after the build, while
 * tests of audio start it, run device cycles and read the sink. Rates are measured against
 * simulated time, so the speed of the machine does not matter.
 */
#include "service/engine/MicCapturePipelineBuilder.h"

#include "core/dsp/ResamplerTransform.h"
#include "core/pipeline/MediaFilterError.h"
#include "core/pipeline/QuavermintError.h"
#include "platform/capture/SystemAudioSourceCoreTaps.h"
#include "support/CaseName.h"
#include "support/CollectingSink.h"
#include "support/LogLineCapture.h"
#include "support/SimCaptureServices.h"
#include "support/SimWorldBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <typeinfo>
#include <vector>

namespace quavermint {
namespace {

using hal::MicrophoneAuthorization;
using hal::Status;
using hal::sim::DeviceSpec;
using hal::sim::Signal;
using hal::sim::SimCall;

constexpr const char* kBuiltInUid = "sim.builtin-mic";
constexpr const char* kUsbUid = "sim.usb-mic";
// The USB microphone delivers this constant value, so a level can be checked at any sample without
// regard to phase.
constexpr float kUsbLevel = 0.25f;
// What the sim's taps deliver (the speakers' format) and what the USB microphone delivers.
constexpr AudioDescription kSpeakerTapFormat = AudioDescription::float32(48000, 2);
constexpr AudioDescription kUsbFormat = AudioDescription::float32(48000, 1);

// The filters a pipeline may hold, so that its order can be written down and compared as a list.
enum class FilterKind { systemSource, microphone, clockFollower, resampler, echoCanceller, mixer, sink };

// The switch has no default, which lets a compiler warn when a new kind is missing here. The
// return after it covers a value outside the enum.
std::string nameOf(FilterKind kind)
{
    switch (kind) {
    case FilterKind::systemSource: return "system source";
    case FilterKind::microphone: return "microphone";
    case FilterKind::clockFollower: return "clock follower";
    case FilterKind::resampler: return "resampler";
    case FilterKind::echoCanceller: return "echo canceller";
    case FilterKind::mixer: return "mixer";
    case FilterKind::sink: return "sink";
    }
    return "?";
}

// Joins the names with commas, for example "microphone, resampler, sink". Comparing these strings
// makes a failed check print both orders in readable form.
std::string namesOf(const std::vector<FilterKind>& kinds)
{
    std::string out;
    for (const FilterKind kind : kinds) {
        out += (out.empty() ? "" : ", ") + nameOf(kind);
    }
    return out;
}

// The kinds of the pipeline's filters in the order they were added.
std::vector<FilterKind> filterKindsOf(const MediaPipeline& pipeline, const std::shared_ptr<IMediaSink>& sink)
{
    std::vector<FilterKind> kinds;
    for (const auto& filter : pipeline.addedFilters()) {
        if (std::dynamic_pointer_cast<SystemAudioSourceCoreTaps>(filter)) {
            kinds.push_back(FilterKind::systemSource);
        } else if (std::dynamic_pointer_cast<MicrophoneSourceCoreAudio>(filter)) {
            kinds.push_back(FilterKind::microphone);
        } else if (std::dynamic_pointer_cast<ClockFollowerTransform>(filter)) {
            kinds.push_back(FilterKind::clockFollower);
        } else if (std::dynamic_pointer_cast<ResamplerTransform>(filter)) {
            kinds.push_back(FilterKind::resampler);
        } else if (std::dynamic_pointer_cast<EchoCancellerTransform>(filter)) {
            kinds.push_back(FilterKind::echoCanceller);
        } else if (std::dynamic_pointer_cast<TimeAlignedMixerTransform>(filter)) {
            kinds.push_back(FilterKind::mixer);
        } else if (filter == std::dynamic_pointer_cast<IMediaFilter>(sink)) {
            // The sink is recognized by identity, not by type: another sink object of the same
            // class would be reported as unexpected.
            kinds.push_back(FilterKind::sink);
        } else {
            // Applied to a reference to a polymorphic object, typeid gives the filter's real type
            // and not the interface's. An unknown filter fails the test but the loop goes on, so
            // the remaining kinds are still listed.
            const IMediaFilter& unexpected = *filter;
            ADD_FAILURE() << "unexpected filter " << typeid(unexpected).name();
        }
    }
    return kinds;
}

// Compares pointers, so it tells whether this very object is in the pipeline and not just one of
// the same kind.
bool contains(const MediaPipeline& pipeline, const std::shared_ptr<IMediaFilter>& filter)
{
    const auto& filters = pipeline.addedFilters();
    return std::find(filters.begin(), filters.end(), filter) != filters.end();
}

DeviceSpec usbMic()
{
    DeviceSpec spec = DeviceSpec::input("USB Microphone", kUsbUid, 1);
    spec.inputSignal = Signal::constant(kUsbLevel);
    return spec;
}

// Speakers at 48 kHz with one application playing, the built-in microphone (the default input)
// and a USB microphone, both mono at 48 kHz.
class MicCapture : public testing::Test {
protected:
    // The application plays at a level of 0.1. The levels expected in the CombinedAudio cases are
    // built on this value.
    MicCapture() { sim.addPlayer(101, "com.spotify.client", 0.1f); }

    // The default uid is the USB microphone, which is not the default input. A builder that
    // ignored the uid would open the built-in one and fail the uid check.
    MicCapturePipeline buildMic(const AudioDescription& format, const std::string& uid = kUsbUid)
    {
        return buildMicCapturePipeline(sim.services(), sink, format, uid, std::make_shared<std::condition_variable>(),
                                       std::make_shared<std::mutex>());
    }

    CombinedCapturePipeline buildCombined(const AudioDescription& format, const std::string& uid = kUsbUid,
                                          float microphoneGain = 1.0f)
    {
        // The first gain belongs to the system audio and stays at 1. The false and the two empty
        // lists at the end ask for system audio as a whole; the test of missing applications calls
        // the builder directly with a chosen set instead.
        return buildCombinedCapturePipeline(sim.services(), sink, format, uid,
                                            std::make_shared<std::condition_variable>(),
                                            std::make_shared<std::mutex>(), 1.0f, microphoneGain, {}, true, false, {},
                                            {});
    }

    // Unplugs the USB microphone and waits until the microphone's rebind has run.
    void unplugUsbMic(MicrophoneSourceCoreAudio& microphone)
    {
        // The order matters: the microphone learns of the removal through the notification, so
        // waiting before the notifications are drained could find no rebind to wait for.
        sim.world->removeDevice(sim.device(kUsbUid));
        sim.world->drainNotifications();
        microphone.waitForRebind();
    }

    // Declared before the simulated services, so it is created earlier and destroyed later than
    // they are and also covers lines logged while they are set up.
    test::LogLineCapture logs;
    test::SimCaptureServices sim{test::SimWorldBuilder()
                                     .output("Speakers", "sim.speakers")
                                     .input("Built-in Microphone", kBuiltInUid)
                                     .device(usbMic())
                                     .build()};
    std::shared_ptr<test::CollectingSink> sink = std::make_shared<test::CollectingSink>();
};

// --- the input device alone ----------------------------------------------------------------------

struct MicFormatCase {
    const char* why;
    AudioDescription requested;
    // Whether the formats differ, as the build reports it. It does not say whether a resampler is
    // present: the microphone branch has one in either case.
    bool resampling;
};

class MicOnlyFormat : public MicCapture, public testing::WithParamInterface<MicFormatCase> {};

TEST_P(MicOnlyFormat, AlwaysHasAResamplerAndReportsResamplingOnlyWhenTheFormatsDiffer)
{
    const MicFormatCase& c = GetParam();
    const MicCapturePipeline built = buildMic(c.requested);

    EXPECT_EQ(built.microphoneFormat, kUsbFormat) << c.why;
    EXPECT_EQ(built.outputFormat, c.requested) << c.why;
    EXPECT_EQ(built.resampling, c.resampling) << c.why;
    // The resampler is expected even where the requested format equals the microphone's own,
    // unlike on the system branch of the combined pipeline, which leaves it out.
    EXPECT_EQ(namesOf(filterKindsOf(*built.pipeline, sink)), namesOf({FilterKind::microphone, FilterKind::resampler, FilterKind::sink}))
        << c.why;
    ASSERT_NE(built.microphone, nullptr) << c.why;
    EXPECT_EQ(built.pipeline->addedFilters().front(), built.microphone) << c.why;
    EXPECT_EQ(built.microphone->deviceUid(), kUsbUid) << c.why;
    // The microphone is the sole source here, so losing it has to end the capture instead of going
    // on in silence. The combined pipeline sets this flag to true.
    EXPECT_FALSE(built.microphone->continueWithoutMic) << c.why;
    // The position follows from the order checked above. That check does not stop the test when it
    // fails, so the cast result is asserted before it is used.
    const auto resampler = std::dynamic_pointer_cast<ResamplerTransform>(built.pipeline->addedFilters()[1]);
    ASSERT_NE(resampler, nullptr) << c.why;
    EXPECT_TRUE(resampler->reanchorOnDrift) << c.why;
    EXPECT_EQ(logs.count("mic: 48000Hz 1ch -> " + std::to_string(c.requested.sampleRate) + "Hz " +
                         std::to_string(c.requested.channels) + "ch"),
              1)
        << c.why;
    // No system audio is involved: no permission check, no tap.
    EXPECT_FALSE(logs.contains("Audio capture: process tap created")) << c.why;
    EXPECT_EQ(sim.world->liveTaps(), 0u) << c.why;
}

INSTANTIATE_TEST_SUITE_P(Cases, MicOnlyFormat,
                         testing::Values(MicFormatCase{"the microphone's own format", kUsbFormat, false},
                                         MicFormatCase{"another rate and stereo", AudioDescription::float32(44100, 2),
                                                       true},
                                         MicFormatCase{"stereo at the same rate", AudioDescription::float32(48000, 2),
                                                       true}),
                         test::caseName<MicFormatCase>);

TEST_F(MicCapture, MicrophoneAudioReachesTheSinkAtTheRequestedRate)
{
    const MicCapturePipeline built = buildMic(AudioDescription::float32(44100, 2));
    built.pipeline->start();
    // The first ten cycles pass before anything is counted, so the start-up of the device and the
    // resampler does not distort the measured rate.
    sim.world->runCycles(10, sim.device(kUsbUid));
    const std::size_t floatsBefore = sink->allFloats().size();
    const auto timeBefore = sim.world->simulatedTime();
    sim.world->runCycles(60, sim.device(kUsbUid));
    // Samples and time are both read before the stop, so whatever the stop may still deliver is
    // not counted against the measured time.
    const std::vector<float> samples = sink->allFloats();
    const std::chrono::duration<double> elapsed = sim.world->simulatedTime() - timeBefore;
    built.pipeline->stop();

    // Two floats make one stereo frame: 44100 new floats in half a simulated second are 22050
    // frames, or 44100 Hz. The tolerance of 2% is 882 Hz.
    const double rate = static_cast<double>((samples.size() - floatsBefore) / 2) / elapsed.count();
    EXPECT_NEAR(rate, 44100.0, 44100.0 * 0.02);
    // Guards the indexing below: with fewer than two samples the unsigned subtraction would wrap
    // around.
    ASSERT_GT(samples.size(), 2u);
    // The mono microphone is copied to both channels.
    EXPECT_NEAR(samples[samples.size() - 2], kUsbLevel, 1e-3f);
    EXPECT_NEAR(samples[samples.size() - 1], kUsbLevel, 1e-3f);
    EXPECT_EQ(built.pipeline->firstErrorCode(), 0);
}

TEST_F(MicCapture, AnEmptyUidFollowsTheDefaultInput)
{
    // An empty uid picks the default input, here the built-in microphone, and the source also
    // remembers that it follows the default instead of being tied to this uid.
    const MicCapturePipeline built = buildMic(kUsbFormat, "");
    EXPECT_EQ(built.microphone->deviceUid(), kBuiltInUid);
    EXPECT_TRUE(built.microphone->followsDefault());
}

// --- only float32 with the microphone ------------------------------------------------------------

struct NotFloatCase {
    const char* why;
    bool combined;
    AudioDescription requested;
};

class NotFloatOutput : public MicCapture, public testing::WithParamInterface<NotFloatCase> {};

TEST_P(NotFloatOutput, FailsWithTheFloat32TextBeforeAnyDeviceIsOpened)
{
    const NotFloatCase& c = GetParam();
    // A microphone access request would wait for an answer: none may be made.
    sim.world->setMicrophoneAuthorization(MicrophoneAuthorization::notDetermined);
    // The exception is caught by hand because its text is checked too. An exception of another
    // type is not caught here and fails the test.
    try {
        if (c.combined) {
            buildCombined(c.requested);
        } else {
            buildMic(c.requested);
        }
        FAIL() << c.why << ": the build went on";
    } catch (const FormatError& error) {
        EXPECT_STREQ(error.what(),
                     "Microphone pipelines mix in 32-bit float; the requested output format is not float32")
            << c.why;
    }
    // Nothing may have been touched by the time the error is thrown: no access request, no tap, no
    // input unit. This holds as long as the format is checked ahead of permissions and devices.
    EXPECT_EQ(sim.world->pendingMicrophoneRequests(), 0u) << c.why;
    EXPECT_FALSE(logs.contains("Audio capture: process tap created")) << c.why;
    EXPECT_EQ(sim.world->liveInputUnits(), 0u) << c.why;
    EXPECT_EQ(sim.world->liveTaps(), 0u) << c.why;
}

// The last two cases separate the two halves of the rule: 32 bits are not enough when the samples
// are integers, and floating point is not enough when it is 64 bits wide.
INSTANTIATE_TEST_SUITE_P(
    Cases, NotFloatOutput,
    testing::Values(
        NotFloatCase{"microphone alone 16 bit", false, AudioDescription::pcm(48000, 2, 16, SampleFormat::SignedInt)},
        NotFloatCase{"combined 16 bit", true, AudioDescription::pcm(48000, 2, 16, SampleFormat::SignedInt)},
        NotFloatCase{"microphone alone 24 bit", false, AudioDescription::pcm(48000, 2, 24, SampleFormat::SignedInt)},
        NotFloatCase{"combined 32 bit integer", true, AudioDescription::pcm(48000, 2, 32, SampleFormat::SignedInt)},
        NotFloatCase{"combined 64 bit float", true, AudioDescription::pcm(48000, 2, 64, SampleFormat::Float)}),
    test::caseName<NotFloatCase>);

// --- applications or system audio mixed with the input device ------------------------------------

struct CombinedCase {
    const char* why;
    AudioDescription requested;
    // Decides whether a resampler is in the system branch. The microphone's flag below is just
    // reported, since its resampler is there either way.
    bool systemResampled;
    bool microphoneResampled;
};

class CombinedFormat : public MicCapture, public testing::WithParamInterface<CombinedCase> {};

TEST_P(CombinedFormat, ChainsBothBranchesIntoTheMixerInTheirOrder)
{
    const CombinedCase& c = GetParam();
    // The gain of 0.5 differs from the system's 1, so gains handed to the wrong mixer inputs would
    // show up below.
    const CombinedCapturePipeline built = buildCombined(c.requested, kUsbUid, 0.5f);

    EXPECT_EQ(built.systemFormat, kSpeakerTapFormat) << c.why;
    EXPECT_EQ(built.microphoneFormat, kUsbFormat) << c.why;
    EXPECT_EQ(built.outputFormat, c.requested) << c.why;
    EXPECT_EQ(built.systemResampled, c.systemResampled) << c.why;
    EXPECT_EQ(built.microphoneResampled, c.microphoneResampled) << c.why;
    EXPECT_TRUE(built.missingPids.empty()) << c.why;

    // The system branch comes first, with a resampler when its format differs from the requested
    // one. The microphone's chain follows in full, and the mixer comes after both branches because
    // it joins them.
    std::vector<FilterKind> expected{FilterKind::systemSource};
    if (c.systemResampled) {
        expected.push_back(FilterKind::resampler);
    }
    expected.insert(expected.end(), {FilterKind::microphone, FilterKind::clockFollower, FilterKind::resampler, FilterKind::echoCanceller,
                                     FilterKind::mixer, FilterKind::sink});
    EXPECT_EQ(namesOf(filterKindsOf(*built.pipeline, sink)), namesOf(expected)) << c.why;

    // The records are the pipeline's own filters.
    EXPECT_TRUE(contains(*built.pipeline, built.microphone)) << c.why;
    EXPECT_TRUE(contains(*built.pipeline, built.clockFollower)) << c.why;
    EXPECT_TRUE(contains(*built.pipeline, built.echoCanceller)) << c.why;
    EXPECT_TRUE(contains(*built.pipeline, built.mixer)) << c.why;

    // The system audio can carry on alone, so a lost microphone must not end this capture.
    EXPECT_TRUE(built.microphone->continueWithoutMic) << c.why;
    // Input 0 of the mixer is the system audio and input 1 the microphone.
    EXPECT_FLOAT_EQ(built.mixer->inputGain(0), 1.0f) << c.why;
    EXPECT_FLOAT_EQ(built.mixer->inputGain(1), 0.5f) << c.why;

    const std::string suffixSystem = c.systemResampled ? " (resampled)" : "";
    const std::string suffixMic = c.microphoneResampled ? " (resampled)" : "";
    const std::string out =
        std::to_string(c.requested.sampleRate) + "Hz " + std::to_string(c.requested.channels) + "ch";
    // With 44100 Hz stereo requested the line reads "Combined capture: system 48000Hz 2ch
    // (resampled) + mic 48000Hz 1ch (resampled) -> 44100Hz 2ch".
    EXPECT_EQ(logs.count("Combined capture: system 48000Hz 2ch" + suffixSystem + " + mic 48000Hz 1ch" + suffixMic +
                         " -> " + out),
              1)
        << c.why;
    EXPECT_EQ(logs.count("mic: 48000Hz 1ch -> " + out), 1) << c.why;
    EXPECT_EQ(logs.count(c.systemResampled ? "system audio: converting 48000Hz 2ch -> " + out
                                           : "system audio: 48000Hz 2ch matches the mix format, no conversion"),
              1)
        << c.why;
}

// The tap is stereo and the microphone mono, both at 48 kHz, so asking for the format of one
// leaves the other to be converted. The third case differs from both in rate.
INSTANTIATE_TEST_SUITE_P(
    Cases, CombinedFormat,
    testing::Values(CombinedCase{"the tap's format", kSpeakerTapFormat, false, true},
                    CombinedCase{"the microphone's format", kUsbFormat, true, false},
                    CombinedCase{"neither", AudioDescription::float32(44100, 2), true, true}),
    test::caseName<CombinedCase>);

// The share of `samples` from the second half on that lie within 1e-3 of `level`.
double shareAt(const std::vector<float>& samples, float level)
{
    // The first half is skipped to give the pipeline time to settle. Of 1000 samples, those from
    // 500 to 999 are counted.
    const std::size_t from = samples.size() / 2;
    const auto near = std::count_if(samples.begin() + static_cast<std::ptrdiff_t>(from), samples.end(),
                                    [level](float s) { return std::abs(s - level) < 1e-3f; });
    // The two sizes are equal just for an empty list, which gives a share of 0 instead of a
    // division by zero.
    return samples.size() == from ? 0.0 : static_cast<double>(near) / static_cast<double>(samples.size() - from);
}

struct CombinedAudioCase {
    const char* why;
    float microphoneGain;
    float level; // the application's 0.1 plus the microphone's 0.25 at its gain
};

class CombinedAudio : public MicCapture, public testing::WithParamInterface<CombinedAudioCase> {};

TEST_P(CombinedAudio, CarriesTheApplicationAndTheMicrophoneAtItsGainAtTheRequestedRate)
{
    const CombinedAudioCase& c = GetParam();
    const CombinedCapturePipeline built =
        buildCombined(AudioDescription::float32(44100, 2), kUsbUid, c.microphoneGain);
    built.pipeline->start();
    // Unlike the test of the microphone alone, the time runs from the start of the pipeline, so
    // the start-up is included. The tolerance is 3% accordingly, or 1323 Hz.
    const auto timeBefore = sim.world->simulatedTime();
    sim.world->runCycles(200);
    const std::chrono::duration<double> elapsed = sim.world->simulatedTime() - timeBefore;
    built.pipeline->stop();

    const std::vector<float> samples = sink->allFloats();
    EXPECT_NEAR(static_cast<double>(samples.size() / 2) / elapsed.count(), 44100.0, 44100.0 * 0.03) << c.why;
    // Both branches meet in the mixer on one timeline: once settled, every frame carries both.
    EXPECT_GT(shareAt(samples, c.level), 0.95) << c.why;
    EXPECT_EQ(built.pipeline->firstErrorCode(), 0) << c.why;
}

// The levels are sums: 0.1 + 0.25 * 0.5 = 0.225 at half gain. The muted case leaves the
// application's 0.1 and so checks the system branch by itself.
INSTANTIATE_TEST_SUITE_P(Cases, CombinedAudio,
                         testing::Values(CombinedAudioCase{"microphone at half gain", 0.5f, 0.225f},
                                         CombinedAudioCase{"microphone muted", 0.0f, 0.1f},
                                         CombinedAudioCase{"microphone at full gain", 1.0f, 0.35f}),
                         test::caseName<CombinedAudioCase>);

TEST_F(MicCapture, CombinedKeepsTheChosenApplicationsAndReportsTheMissingOnes)
{
    // Pid 101 is the player added by the fixture and 103 was not added. One missing application
    // does not make the build fail; it is reported and the capture is built with the rest.
    const CombinedCapturePipeline built =
        buildCombinedCapturePipeline(sim.services(), sink, kSpeakerTapFormat, kUsbUid,
                                     std::make_shared<std::condition_variable>(), std::make_shared<std::mutex>(), 1.0f,
                                     1.0f, {}, true, true, {101, 103}, {1.0f, 1.0f});
    EXPECT_EQ(built.missingPids, std::vector<std::uint32_t>{103});
}

TEST_F(MicCapture, CombinedRefusedPermissionNamesSystemAudioAndOpensNoSource)
{
    // With the answer still open, any request for microphone access would stay pending and be
    // counted below. A count of 0 shows that system audio permission is settled first.
    sim.world->setMicrophoneAuthorization(MicrophoneAuthorization::notDetermined);
    // Only the permission check's tap fails: a source that went on would be able to tap.
    sim.world->failCall(SimCall::createProcessTap, Status::unspecified, {}, 1);
    try {
        buildCombined(kSpeakerTapFormat);
        FAIL() << "the build must throw";
    } catch (const PermissionError& error) {
        EXPECT_STREQ(error.what(), "System audio capture permission denied");
    }
    EXPECT_EQ(sim.world->pendingMicrophoneRequests(), 0u);
    EXPECT_EQ(sim.world->liveInputUnits(), 0u);
    EXPECT_EQ(sim.world->liveTaps(), 0u);
    EXPECT_EQ(sim.world->liveAggregateDevices(), 0u);
    // The build must stop before it gets to either source's format, so neither log line may
    // appear.
    EXPECT_FALSE(logs.contains("Capture format:"));
    EXPECT_FALSE(logs.contains("mic:"));
}

// The reverse case: system audio is permitted and the microphone is refused. The counts cover
// objects still alive, so a tap may have been made along the way as long as it is released when
// the exception leaves the builder.
TEST_F(MicCapture, CombinedRefusedMicrophoneLeavesNoTapBehind)
{
    sim.world->setMicrophoneAuthorization(MicrophoneAuthorization::denied);
    EXPECT_THROW(buildCombined(kSpeakerTapFormat), PermissionError);
    EXPECT_EQ(sim.world->liveTaps(), 0u);
    EXPECT_EQ(sim.world->liveAggregateDevices(), 0u);
    EXPECT_EQ(sim.world->liveInputUnits(), 0u);
}

// --- a microphone that goes away ------------------------------------------------------------------

TEST_F(MicCapture, UnpluggingTheMicrophoneEndsAMicrophoneOnlyCapture)
{
    const MicCapturePipeline built = buildMic(kUsbFormat);
    built.pipeline->start();
    // The microphone has to be running when it is unplugged, so a few of its cycles are run first.
    sim.world->runCycles(2, sim.device(kUsbUid));

    unplugUsbMic(*built.microphone);

    EXPECT_EQ(built.pipeline->firstErrorCode(), MediaFilterError::kMicrophoneGone);
    // The number is checked beside the name, so that changing the constant's value does not pass
    // unnoticed.
    EXPECT_EQ(built.pipeline->firstErrorCode(), 514);
    built.pipeline->stop();
}

TEST_F(MicCapture, UnpluggingTheMicrophoneDoesNotEndACombinedCapture)
{
    const CombinedCapturePipeline built = buildCombined(kSpeakerTapFormat);
    built.pipeline->start();
    sim.world->runCycles(2, sim.device(kUsbUid));

    unplugUsbMic(*built.microphone);

    EXPECT_EQ(built.pipeline->firstErrorCode(), 0);
    // The microphone is not given up: it stays in the pipeline and waits for its device while the
    // pipeline reports no error.
    EXPECT_TRUE(built.microphone->waitingForDevice());
    EXPECT_EQ(logs.count("the take continues with the system audio and the mic resumes if it comes back"), 1);

    // More cycles after the loss show that the error does not merely arrive late.
    sim.world->runCycles(4);
    EXPECT_EQ(built.pipeline->firstErrorCode(), 0);
    built.pipeline->stop();
    // A rebind may still be under way after the stop, so it is waited for before the pipeline and
    // the simulated world are destroyed.
    built.microphone->waitForRebind();
}

} // namespace
} // namespace quavermint
