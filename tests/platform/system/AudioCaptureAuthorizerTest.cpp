/*
 * Checks how the program finds out whether it may capture system audio, using a simulated audio
 * system. The quick check only creates a tap, which succeeds even when capture is refused. The
 * measurement therefore plays a faint tone and listens for it through a tap on the system mix,
 * ending as granted, denied or undecided. Most measurement tests replace the authorizer's clock
 * and sleep, so that its waits drive the simulated audio and no real time passes. They also check
 * that no tap, aggregate device, IO proc or output queue is left behind.
 */
#include "platform/system/AudioCaptureAuthorizer.h"

#include "support/CaseName.h"
#include "support/LogLineCapture.h"
#include "support/SimTapRecording.h"
#include "support/SimWorldBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stop_token>

namespace quavermint {
namespace {

using hal::ObjectId;
using hal::Status;
using hal::sim::SimCall;
using hal::sim::SimWorld;
using Verdict = AudioCaptureAuthorizer::Verdict;
using namespace std::chrono_literals;

// Given to the authorizer in place of the real process id, so that the device UID below, which
// ends in it, is known beforehand.
constexpr std::int32_t kPid = 4242;
constexpr const char* kProbeUid = "com.quavermint.PermissionProbe.4242";

// A sim world with one 48 kHz output, and an authorizer whose waits move the world's clock on
// (unless the world is frozen: then time passes for the authorizer only and no IO cycle runs).
class AuthorizerTest : public testing::Test {
protected:
    void SetUp() override { world = test::SimWorldBuilder().output("Speakers", "sim.speakers").build(); }

    // Ties the authorizer's clock to the fixture: each sleep adds to the waited time, and now()
    // reads it back. The callbacks hold the fixture's pointer, so an authorizer using them must
    // not outlive the test.
    AudioCaptureAuthorizer::Options waitsOnTheWorld()
    {
        AudioCaptureAuthorizer::Options options;
        options.pid = kPid;
        options.now = [this] { return std::chrono::steady_clock::time_point(waited); };
        options.sleepFor = [this](std::chrono::milliseconds duration) {
            waited += duration;
            if (!frozen) {
                // IO cycles run inside this call, so buffers reach the tap while the authorizer
                // believes it is asleep.
                world->advance(duration);
            }
            // The probe's aggregate device exists only during a measurement, so it has to be
            // looked up from inside a wait. Once seen, the flag stays set.
            ObjectId probe = hal::kNoObject;
            world->translateUidToDevice(kProbeUid, probe);
            sawProbeAggregate = sawProbeAggregate || probe != hal::kNoObject;
        };
        return options;
    }

    // Counts all four kinds of object a measurement can create. One left over would mean that some
    // exit path skipped its cleanup.
    void expectNothingLeft(const char* why = "") const
    {
        EXPECT_EQ(world->liveTaps(), 0u) << why;
        EXPECT_EQ(world->liveAggregateDevices(), 0u) << why;
        EXPECT_EQ(world->liveIoProcs(), 0u) << why;
        EXPECT_EQ(world->liveOutputQueues(), 0u) << why;
    }

    ObjectId speakers() const
    {
        ObjectId id = hal::kNoObject;
        world->translateUidToDevice("sim.speakers", id);
        return id;
    }

    test::LogLineCapture logs;
    std::unique_ptr<SimWorld> world;
    // Total of the waits asked for, and at the same time the authorizer's clock, which starts at
    // zero in each test.
    std::chrono::nanoseconds waited{0};
    bool frozen = false;
    bool sawProbeAggregate = false;
};

// --- permission check -----------------------------------------------------------------------------

TEST_F(AuthorizerTest, ThePermissionCheckCreatesAndDestroysOneTap)
{
    AudioCaptureAuthorizer authorizer(*world);
    EXPECT_EQ(authorizer.checkAndRequestPermission(), AudioCaptureAuthorizer::kTapCreated);
    EXPECT_EQ(logs.count("Audio capture: process tap created", spdlog::level::info), 1);
    EXPECT_EQ(world->liveTaps(), 0u);
}

TEST_F(AuthorizerTest, AnImpossibleTapFailsThePermissionCheck)
{
    // Makes the creation itself fail, unlike a refused capture, where the tap exists but stays
    // silent.
    world->failCall(SimCall::createProcessTap, Status::permissionDenied);
    AudioCaptureAuthorizer authorizer(*world);
    EXPECT_EQ(authorizer.checkAndRequestPermission(), AudioCaptureAuthorizer::kTapRefused);
    EXPECT_EQ(logs.count(fmt::format("Audio capture: could not create a process tap: status {}",
                                     hal::code(Status::permissionDenied)),
                         spdlog::level::err),
              1);
    EXPECT_EQ(world->liveTaps(), 0u);
}

TEST_F(AuthorizerTest, ACaptureRefusalStillLetsThePermissionCheckCreateItsTap)
{
    world->setCaptureAllowed(false); // a refused tap is created and delivers silence
    AudioCaptureAuthorizer authorizer(*world);
    // So this result does not prove that audio can be heard; only the measurement can tell.
    EXPECT_EQ(authorizer.checkAndRequestPermission(), AudioCaptureAuthorizer::kTapCreated);
}

// --- measurement: every exit path -----------------------------------------------------------------

struct MeasureCase {
    const char* why;
    // Puts the world into the state of the case before the authorizer exists.
    std::function<void(SimWorld&)> arrange;
    // Length of the tone that is asked for.
    double seconds;
    bool frozenWorld;
    Verdict verdict;
    // A part of the expected log line. Several stop just before a number so that the case does not
    // depend on it.
    const char* line;
};

class SystemMixMeasurement : public AuthorizerTest, public testing::WithParamInterface<MeasureCase> {};

TEST_P(SystemMixMeasurement, DecidesAndLeavesNoTapAggregateOrQueueBehind)
{
    const MeasureCase& c = GetParam();
    c.arrange(*world);
    frozen = c.frozenWorld;
    AudioCaptureAuthorizer authorizer(*world, waitsOnTheWorld());

    EXPECT_EQ(authorizer.measureSystemMixPermission(c.seconds), c.verdict) << c.why;
    EXPECT_TRUE(logs.contains(c.line)) << c.why << ": no line \"" << c.line << "\"";
    expectNothingLeft(c.why);
}

void nothing(SimWorld&) {}

// Only signal in the tap gives granted, and only a tone that played into a silent tap gives
// denied. A step that fails along the way ends undecided, so a technical fault is not reported as
// a refusal. The failing steps cover the tap, the aggregate, the IO proc, the device start and the
// output queue, because each stops with different objects already made and needing cleanup.
INSTANTIATE_TEST_SUITE_P(
    Paths, SystemMixMeasurement,
    testing::Values(
        MeasureCase{"the tap hears the tone", nothing, 1.0, false, Verdict::granted,
                    "Permission probe: GRANTED (system-mix tap heard the tone in "},
        MeasureCase{"an all-zero tap while the tone plays", [](SimWorld& w) { w.setCaptureAllowed(false); }, 1.0, false,
                    Verdict::denied, "none carried signal"},
        MeasureCase{"the output never plays: sample time stays below 0.25 s",
                    [](SimWorld& w) {
                        ObjectId out = hal::kNoObject;
                        w.translateUidToDevice("sim.speakers", out);
                        // With the output stalled the tone is never rendered, so silence in the
                        // tap says nothing about permission.
                        w.setDeviceStalled(out, true);
                    },
                    1.0, false, Verdict::undecided,
                    "Permission probe: undecided (the tone never reached the output - 0.00s rendered of 1.00s"},
        MeasureCase{"zero seconds plays no tone", nothing, 0.0, false, Verdict::undecided,
                    "Permission probe: could not play the tone - undecided"},
        MeasureCase{"the tap cannot be made",
                    [](SimWorld& w) { w.failCall(SimCall::createProcessTap, Status::unspecified); }, 1.0, false,
                    Verdict::undecided, "Permission probe: could not create the system-mix tap (status "},
        MeasureCase{"the aggregate cannot be made",
                    [](SimWorld& w) { w.failCall(SimCall::createAggregateDevice, Status::unspecified); }, 1.0, false,
                    Verdict::undecided, "Permission probe: could not create the aggregate (status "},
        MeasureCase{"the IO proc cannot be installed",
                    [](SimWorld& w) { w.failCall(SimCall::createIoProc, Status::unspecified); }, 1.0, false,
                    Verdict::undecided, "Permission probe: could not install the IOProc (status "},
        MeasureCase{"the aggregate does not start",
                    [](SimWorld& w) { w.failCall(SimCall::startDevice, Status::timedOut); }, 1.0, false,
                    Verdict::undecided, "Permission probe: could not start the probe device (status 268451843)"},
        MeasureCase{"no buffer ever arrives", nothing, 1.0, true, Verdict::undecided,
                    "Permission probe: the probe tap never delivered a buffer - undecided"},
        MeasureCase{"no output queue", [](SimWorld& w) { w.failCall(SimCall::createOutputQueue, Status::badDevice); },
                    1.0, false, Verdict::undecided, "Probe tone: could not create the output queue (status "},
        MeasureCase{"the tone cannot be queued",
                    [](SimWorld& w) { w.failCall(SimCall::outputQueueEnqueue, Status::unspecified); }, 1.0, false,
                    Verdict::undecided, "Probe tone: could not queue the tone (status "},
        MeasureCase{"the tone cannot start",
                    [](SimWorld& w) { w.failCall(SimCall::outputQueueStart, Status::badDevice); }, 1.0, false,
                    Verdict::undecided, "Probe tone: could not start playback (status "}),
    test::caseName<MeasureCase>);

TEST_F(AuthorizerTest, OneBufferWithSignalIsEnoughAndEndsTheWait)
{
    AudioCaptureAuthorizer authorizer(*world, waitsOnTheWorld());
    EXPECT_EQ(authorizer.measureSystemMixPermission(5.0), Verdict::granted);
    // Five seconds of tone were asked for, so staying under one second shows that the rest was not
    // waited out.
    EXPECT_LT(waited, 1s) << "the measurement stops at the first buffer that carries signal";
    EXPECT_TRUE(sawProbeAggregate) << "the probe's aggregate UID carries the process id";
    expectNothingLeft();
}

TEST_F(AuthorizerTest, ASingleBufferWithSignalProvesPermission)
{
    // A refused tap delivers nothing but zeros, so one buffer that carries anything is proof; here
    // a half-millisecond click of another application, while the tone itself cannot play.
    hal::sim::ProcessSpec clicker;
    clicker.pid = 501;
    clicker.bundleId = "com.example.clicker";
    clicker.playing = true;
    // The click runs from 0.1 s to 0.1005 s, which is 24 frames at 48 kHz, and the rest is
    // silence. That is short enough for one buffer to hold all of it.
    clicker.signal = hal::sim::Signal::custom(
        [](std::uint32_t, double seconds) { return seconds >= 0.1 && seconds < 0.1005 ? 0.5f : 0.0f; });
    world->addProcess(clicker);
    // Keeps the tone out of the mix, so the click is the only signal the tap can hear.
    world->setDeviceStalled(speakers(), true);
    AudioCaptureAuthorizer authorizer(*world, waitsOnTheWorld());

    EXPECT_EQ(authorizer.measureSystemMixPermission(1.0), Verdict::granted);
    // The count of 1 shows that a single buffer decided the verdict.
    EXPECT_EQ(logs.count("Permission probe: GRANTED (system-mix tap heard the tone in 1 of "), 1);
    expectNothingLeft();
}

TEST_F(AuthorizerTest, ADeniedMeasurementWaitsForTheToneAndItsGrace)
{
    world->setCaptureAllowed(false);
    AudioCaptureAuthorizer authorizer(*world, waitsOnTheWorld());
    EXPECT_EQ(authorizer.measureSystemMixPermission(1.0), Verdict::denied);
    // The tone takes 1000 ms, so at least 700 ms more must pass before silence counts as a
    // refusal. The upper bound of 2140 ms catches a measurement that goes on waiting.
    EXPECT_GE(waited, 1700ms);
    EXPECT_LT(waited, 1700ms + 400ms + 40ms);
    EXPECT_EQ(logs.count("Permission probe: DENIED (tone played into the system mix for ", spdlog::level::err), 1);
}

struct StopCase {
    const char* why;
    std::chrono::milliseconds stopAfter; // of the measurement's own waits
};

class SystemMixMeasurementStop : public AuthorizerTest, public testing::WithParamInterface<StopCase> {};

// The service asks a running measurement to end when its capture stops: it ends at the next poll,
// undecided, and leaves nothing behind.
TEST_P(SystemMixMeasurementStop, EndsAtTheNextPollUndecidedAndLeavesNothingBehind)
{
    const StopCase& c = GetParam();
    world->setCaptureAllowed(false); // left alone, the measurement waits out the tone and its grace
    AudioCaptureAuthorizer::Options options = waitsOnTheWorld();
    std::stop_source stop;
    // The capture copies the original sleep before the assignment replaces it. Calling
    // options.sleepFor inside the lambda would look natural but would make the test depend on an
    // object that is being changed.
    options.sleepFor = [this, &stop, &c, wait = options.sleepFor](std::chrono::milliseconds duration) {
        wait(duration);
        // True for each wait from this moment on; asking a stop source again has no further
        // effect.
        if (waited >= c.stopAfter) {
            stop.request_stop();
        }
    };
    AudioCaptureAuthorizer authorizer(*world, options);

    EXPECT_EQ(authorizer.measureSystemMixPermission(1.0, stop.get_token()), Verdict::undecided) << c.why;
    // The stop is requested during the wait that reaches stopAfter, so the total may exceed it by
    // no more than that one wait. In the 0 ms case the first wait alone must not be longer than 20
    // ms.
    EXPECT_LE(waited, c.stopAfter + 20ms) << c.why;
    EXPECT_EQ(logs.count("Permission probe: ended early on request - undecided"), 1) << c.why;
    // The tap has been silent all along, but a measurement cut short has not earned a verdict.
    EXPECT_EQ(logs.count("Permission probe: DENIED"), 0) << c.why;
    expectNothingLeft(c.why);
}

// With a one-second tone, 600 ms falls in its middle, and 1300 ms falls after its end but before
// the 1700 ms at which a denial could be given.
INSTANTIATE_TEST_SUITE_P(Moments, SystemMixMeasurementStop,
                         testing::Values(StopCase{"while waiting for the first buffer", 0ms},
                                         StopCase{"while the tone plays", 600ms},
                                         StopCase{"during the grace after the tone", 1300ms}),
                         test::caseName<StopCase>);

// --- probe tone -----------------------------------------------------------------------------------

struct ToneRateCase {
    const char* why;
    double outputRate;
    double frequency;
};

class ProbeToneFrequency : public testing::TestWithParam<ToneRateCase> {};

TEST_P(ProbeToneFrequency, StaysBelowTheOutputsNyquistLimit)
{
    const ToneRateCase& c = GetParam();
    // The expected values are 45 % of the output's rate, capped at 22 kHz: 48000 gives 21600 and
    // 44100 gives 19845, while 96000 would give 43200 and is held at 22000.
    const double frequency = AudioCaptureAuthorizer::toneFrequencyFor(c.outputRate);
    EXPECT_DOUBLE_EQ(frequency, c.frequency) << c.why;
    // A tone at or above half the sample rate cannot be represented, and the probe would then
    // listen for something that was never played.
    EXPECT_LT(frequency, c.outputRate / 2.0) << c.why;
}

INSTANTIATE_TEST_SUITE_P(Rates, ProbeToneFrequency,
                         testing::Values(ToneRateCase{"96 kHz keeps 22 kHz", 96000.0, 22000.0},
                                         ToneRateCase{"48 kHz", 48000.0, 21600.0},
                                         ToneRateCase{"44.1 kHz, where 22 kHz sits at the band edge", 44100.0, 19845.0},
                                         ToneRateCase{"32 kHz, where 22 kHz would vanish", 32000.0, 14400.0},
                                         ToneRateCase{"16 kHz", 16000.0, 7200.0}),
                         test::caseName<ToneRateCase>);

TEST_F(AuthorizerTest, TheToneReachesTheMixAtItsFrequencyAndLevel)
{
    // Set before the tone starts, since the frequency is chosen from the output's rate: 45 % of
    // 32000 is 14400.
    world->setDeviceSampleRate(speakers(), 32000.0);
    // Excludes no process, so the recording hears the whole mix, including the tone this process
    // plays.
    test::SimTapRecording mix(*world, hal::TapDescription::stereoGlobalExcluding({}));
    AudioCaptureAuthorizer authorizer(*world);
    ASSERT_TRUE(authorizer.startProbeTone(1.0));
    EXPECT_DOUBLE_EQ(authorizer.probeToneFrequency(), 14400.0);
    EXPECT_EQ(logs.count("Probe tone: playing 14400 Hz at 0.01 for up to 1.00s"), 1);
    world->advance(500ms);

    EXPECT_DOUBLE_EQ(authorizer.probeToneSecondsPlayed(), 0.5);
    const std::vector<float> samples = mix.samples();
    // Half a second is 16000 frames, or 32000 samples in two channels; the low bound only ensures
    // that there is enough to measure.
    ASSERT_GT(samples.size(), 2000u);
    int crossings = 0;
    float peak = 0.0f;
    std::size_t frames = 0;
    // Samples alternate between left and right, so i is the left one, i + 1 its right partner and
    // i - 2 the left one before it. Starting at 2 gives the first comparison a predecessor.
    for (std::size_t i = 2; i + 1 < samples.size(); i += 2, ++frames) {
        // Counts changes of sign. At 14400 Hz there are 28800 of them a second, fewer than the
        // 32000 frames, so no two fall between neighbouring frames and none is missed.
        crossings += (samples[i] >= 0.0f) != (samples[i - 2] >= 0.0f) ? 1 : 0;
        peak = std::max(peak, std::fabs(samples[i]));
        EXPECT_EQ(samples[i], samples[i + 1]) << "both channels carry the tone";
    }
    // A sine crosses zero twice in each period, hence the division by two; frames over the rate is
    // the time examined.
    const double heardFrequency = crossings / 2.0 / (static_cast<double>(frames) / 32000.0);
    EXPECT_NEAR(heardFrequency, 14400.0, 14400.0 * 0.02);
    // The level is low because the tone goes out through the user's speakers during a real probe.
    EXPECT_NEAR(peak, 0.01f, 0.0005f);

    authorizer.stopProbeTone();
    // Once stopped, the played time starts over at zero and does not keep the 0.5 s from above.
    EXPECT_EQ(authorizer.probeToneSecondsPlayed(), 0.0);
    EXPECT_EQ(world->liveOutputQueues(), 0u);
}

TEST_F(AuthorizerTest, ASecondToneReplacesTheFirstAndDestructionStopsIt)
{
    {
        AudioCaptureAuthorizer authorizer(*world);
        ASSERT_TRUE(authorizer.startProbeTone(1.0));
        ASSERT_TRUE(authorizer.startProbeTone(2.0));
        // One queue and not two: starting the second tone released the first one's queue.
        EXPECT_EQ(world->liveOutputQueues(), 1u);
    }
    // The tone was never stopped explicitly, so this shows that the destructor does it.
    EXPECT_EQ(world->liveOutputQueues(), 0u);
}

struct ToneLengthCase {
    const char* why;
    double seconds;
};

class ProbeToneLength : public AuthorizerTest, public testing::WithParamInterface<ToneLengthCase> {};

// Refused lengths must fail before a queue is left behind. Not-a-number needs a case of its own
// because each ordered comparison with it is false, so a check written only as "too short or too
// long" would let it through.
TEST_P(ProbeToneLength, OnlyAUsefulLengthPlays)
{
    AudioCaptureAuthorizer authorizer(*world);
    EXPECT_FALSE(authorizer.startProbeTone(GetParam().seconds)) << GetParam().why;
    EXPECT_EQ(world->liveOutputQueues(), 0u) << GetParam().why;
    EXPECT_EQ(authorizer.probeToneSecondsPlayed(), 0.0) << GetParam().why;
}

INSTANTIATE_TEST_SUITE_P(Lengths, ProbeToneLength,
                         testing::Values(ToneLengthCase{"zero", 0.0}, ToneLengthCase{"negative", -1.0},
                                         ToneLengthCase{"not a number", std::nan("")},
                                         ToneLengthCase{"longer than a minute", 61.0}),
                         test::caseName<ToneLengthCase>);

TEST_F(AuthorizerTest, ANewToneAlsoStopsTheOldOneWhenTheNewOneCannotPlay)
{
    AudioCaptureAuthorizer authorizer(*world);
    ASSERT_TRUE(authorizer.startProbeTone(1.0));
    // A refused length still ends the tone that was playing, so after a failed start the caller
    // can rely on silence.
    EXPECT_FALSE(authorizer.startProbeTone(0.0));
    EXPECT_EQ(world->liveOutputQueues(), 0u);
}

// --- preflights -----------------------------------------------------------------------------------

TEST(AudioCaptureAuthorizerPreflight, ScreenCaptureIsAlwaysAllowedOnLinux)
{
    // The result is a number with three meanings, 1, 0 and -1, and the texts below cover each of
    // them.
    EXPECT_EQ(AudioCaptureAuthorizer::screenCaptureAccess(), 1);
    EXPECT_STREQ(AudioCaptureAuthorizer::screenCaptureAccessText(1), "authorised");
    EXPECT_STREQ(AudioCaptureAuthorizer::screenCaptureAccessText(0), "DENIED");
    EXPECT_STREQ(AudioCaptureAuthorizer::screenCaptureAccessText(-1), "unknown");
}

TEST(AudioCaptureAuthorizerPreflight, ComparesTheRunningKernelVersion)
{
    // One version is older than the kernels this can run on and the other far beyond them, so the
    // answers do not depend on the machine.
    EXPECT_TRUE(AudioCaptureAuthorizer::isOperatingSystemAtLeast(2, 6, 0));
    EXPECT_FALSE(AudioCaptureAuthorizer::isOperatingSystemAtLeast(1000, 0, 0));
}

} // namespace
} // namespace quavermint
