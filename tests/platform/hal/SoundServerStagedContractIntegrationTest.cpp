// The sound-server contract in a staged world, held once against both backends: the same devices
// and players, set up in the sim world and on a private PulseAudio server with real players
// (paplay and the tests' tone player), and what taps, aggregates, the input unit and the output
// queue must deliver there, checked on the signal. support/SoundServerContract.h holds the lighter
// contract every backend instantiates (sim: SimContractTest.cpp, pulse: PulseContractIntegrationTest.cpp).
#include "SoundServerContractStages.h"
#include "support/CaseName.h"
#include "support/TapRecorder.h"
#include "support/ToneAnalysis.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <numbers>

namespace quavermint::hal::contract {
namespace {

using test::TapRecorder;
using test::TonePlayer;

// Holds whole periods of both test tones, 220 of 440 Hz and 500 of 1000 Hz, so over one window the
// two are orthogonal.
constexpr std::size_t kWindowFrames = 24000; // half a second at 48 kHz
constexpr double kLevel = 0.5;               // what the players play at
constexpr double kLevelTolerance = 0.05;
// A fiftieth of kLevel, about 34 dB below a tone that is really played.
constexpr double kSilent = 0.01;             // a tone's amplitude in audio that must not hold it

// One test parameter. It carries a factory and not a finished stage, because the parameter values
// are built before the tests run, while each test needs a world of its own.
struct Backend {
    const char* why;
    std::function<std::unique_ptr<Stage>()> make;
};

// Runs each test body on a stage made for it alone. Signal checks come in two steps: a predicate
// such as toneIsClean is polled through the stage's waitUntil, then assertions with the same
// thresholds measure the samples the last poll left behind, so a timeout ends in numbers and not
// just in "false".
class StagedContract : public testing::TestWithParam<Backend> {
protected:
    void SetUp() override { stage_ = GetParam().make(); }
    // Runs after the test body has returned, so recorders, units and queues local to the body are
    // destroyed while the server they use still exists.
    void TearDown() override { stage_.reset(); }

    ISoundServer& server() { return stage_->server(); }

    // An unknown uid still answers `ok` and leaves kNoObject, so a caller that needs the device
    // has to compare the result as well.
    ObjectId device(const std::string& uid)
    {
        ObjectId id = kNoObject;
        EXPECT_EQ(server().translateUidToDevice(uid, id), Status::ok);
        return id;
    }

    // Like device(), this accepts an unknown pid: the status is `ok` and the id kNoObject. That
    // lets a wait poll it until a process is gone without recording a failure on the way.
    ObjectId process(std::int32_t pid)
    {
        ObjectId id = kNoObject;
        EXPECT_EQ(server().translatePidToProcessObject(pid, id), Status::ok);
        return id;
    }

    std::uint32_t readUInt(ObjectId object, PropertyAddress address)
    {
        // Starts far from the 0 and 1 that the flags are compared with, so a getter that answers
        // `ok` without writing its result does not pass for a flag.
        std::uint32_t value = 0xDEADBEEF;
        EXPECT_EQ(server().getUInt32(object, address, value), Status::ok);
        return value;
    }

    // The last half second of one channel of one buffer.
    static std::vector<float> window(const TapRecorder& recorder, std::size_t buffer, std::uint32_t channel)
    {
        const std::uint32_t channels = recorder.channels(buffer);
        // The recorder hands out interleaved samples, from which one channel is picked. Early in a
        // recording the result is shorter than kWindowFrames, so the predicates test the size
        // before they trust a measurement.
        return test::channelOf(recorder.lastSamples(buffer, kWindowFrames), channels, channel);
    }

    // Answers 0 until a full window is recorded, so a wait for "louder than" simply goes on. For
    // the same reason a result of 0 is no proof of silence.
    static double amplitude(const TapRecorder& recorder, std::size_t buffer, std::uint32_t channel, double hz)
    {
        const auto samples = window(recorder, buffer, channel);
        return samples.size() < kWindowFrames ? 0.0 : test::toneAmplitude(samples, kRate, hz);
    }

    // True when the tone is there, at its level and frequency, without gaps or splices, and
    // `absent` is not.
    static bool toneIsClean(const std::vector<float>& samples, double hz, double absent)
    {
        // The size test stands first so that nothing is measured on a short window. For 440 Hz the
        // rest demands an amplitude between 0.45 and 0.55, a frequency between 435.6 and 444.4 Hz,
        // and less than 0.01 of the absent tone.
        return samples.size() >= kWindowFrames
            && std::fabs(test::toneAmplitude(samples, kRate, hz) - kLevel) < kLevelTolerance
            && std::fabs(test::zeroCrossingFrequency(samples, kRate) - hz) < hz * 0.01
            && test::worstStep(samples, kRate, hz, kLevel) < 1.1
            && test::toneAmplitude(samples, kRate, absent) < kSilent;
    }

    // Lets the world play until half a second of the recording holds the tone cleanly, and answers
    // that half second. A server may start a monitor late (by the sink's latency) and a loaded
    // machine may cost a gap now and then; a tone that leaks in or a splice in every stretch never
    // gives a clean half second.
    std::vector<float> cleanTone(const TapRecorder& recorder, std::size_t buffer, std::uint32_t channel, double hz,
                                 double absent)
    {
        std::vector<float> samples;
        // Every poll overwrites `samples`, and the answer of waitUntil is dropped on purpose:
        // after a timeout the caller gets the last window, and expectOnlyTone reports which figure
        // was off.
        stage_->waitUntil([&] {
            samples = window(recorder, buffer, channel);
            return toneIsClean(samples, hz, absent);
        });
        return samples;
    }

    // The assertion behind toneIsClean, with the numbers when it fails.
    static void expectOnlyTone(const std::vector<float>& samples, double hz, double absent)
    {
        // ASSERT leaves only this helper, not the test that called it. It keeps the measurements
        // below from running on a short window and adding misleading failures.
        ASSERT_EQ(samples.size(), kWindowFrames) << "nothing recorded";
        EXPECT_NEAR(test::toneAmplitude(samples, kRate, hz), kLevel, kLevelTolerance);
        EXPECT_NEAR(test::zeroCrossingFrequency(samples, kRate), hz, hz * 0.01);
        EXPECT_LT(test::worstStep(samples, kRate, hz, kLevel), 1.1) << "a gap or a splice in the tone";
        EXPECT_LT(test::toneAmplitude(samples, kRate, absent), kSilent) << absent << " Hz must not be heard";
    }

    // `absent` is in no half second of the whole recording.
    static void expectNeverHeard(const TapRecorder& recorder, std::size_t buffer, std::uint32_t channel, double absent)
    {
        // cleanTone is content with one clean half second, so a leak at the start of a recording
        // would get past it; this goes through the recording from its first frame. It needs at
        // least one full window to check anything, hence its place after expectOnlyTone in the
        // tests.
        const auto all = test::channelOf(recorder.samples(buffer), recorder.channels(buffer), channel);
        // Windows do not overlap and a shorter rest is left out: of 60000 frames the parts at 0
        // and 24000 are measured and the last 12000 are not.
        for (std::size_t start = 0; start + kWindowFrames <= all.size(); start += kWindowFrames) {
            const std::span<const float> part(all.data() + start, kWindowFrames);
            EXPECT_LT(test::toneAmplitude(part, kRate, absent), kSilent) << absent << " Hz heard at frame " << start;
        }
    }

    // Empty outside SetUp and TearDown; server() and the helpers built on it may be used only in
    // between.
    std::unique_ptr<Stage> stage_;
};

// Counts the calls of a listener, per selector, on any thread.
class ListenerLog {
public:
    // The returned function holds a pointer to this log, so the log has to outlive the
    // registration: tests remove the listener before the log goes out of scope.
    PropertyListener listener()
    {
        return [this](ObjectId, std::span<const PropertyAddress> changed) {
            std::lock_guard lock(mutex_);
            // One call may report several addresses; each is counted under its own selector.
            for (const PropertyAddress& address : changed) {
                ++counts_[address.selector];
            }
        };
    }
    int count(Selector selector) const
    {
        std::lock_guard lock(mutex_);
        auto it = counts_.find(selector);
        // Looks up without inserting, which keeps the method const; a selector that was never
        // reported counts as 0.
        return it == counts_.end() ? 0 : it->second;
    }

private:
    // Mutable because count() is const and still has to lock against a listener call on another
    // thread.
    mutable std::mutex mutex_;
    std::map<Selector, int> counts_;
};

// --- devices ----------------------------------------------------------------------------------------------

TEST_P(StagedContract, DevicesAreTheOutputsAndInputsWithTheirChannelsAndRates)
{
    ObjectList devices;
    ASSERT_EQ(server().getObjectList(kSystemObject, globalAddress(Selector::devices), devices), Status::ok);
    EXPECT_EQ(devices.size(), 5u) << "three outputs and two inputs; monitors are no devices";

    // Exactly one of `outputs` and `inputs` is non-zero in each row. The checks below rely on it:
    // `inputs > 0` picks the scope, and the larger of the two is the device's channel count.
    struct Expected {
        std::string uid;
        std::string name;
        std::uint32_t outputs;
        std::uint32_t inputs;
    };
    for (const Expected& expected : {Expected{kStereoOutput, "Quavermint Test Output", 2, 0},
                                     Expected{kEightChannel, "Quavermint Test 7.1", 8, 0},
                                     Expected{kOtherOutput, "Quavermint Test Feed", 2, 0},
                                     Expected{kSilentInput, "Quavermint Test Microphone", 0, 1},
                                     Expected{kLoopInput, "Quavermint Test Loop", 0, 2}}) {
        SCOPED_TRACE(expected.uid);
        const ObjectId id = device(expected.uid);
        ASSERT_NE(id, kNoObject);
        EXPECT_NE(std::find(devices.begin(), devices.end(), id), devices.end());
        EXPECT_EQ(readUInt(id, globalAddress(Selector::objectClass)), static_cast<std::uint32_t>(ClassId::device));
        std::string text;
        EXPECT_EQ(server().getString(id, globalAddress(Selector::name), text), Status::ok);
        EXPECT_EQ(text, expected.name);
        EXPECT_EQ(server().getString(id, globalAddress(Selector::deviceUid), text), Status::ok);
        EXPECT_EQ(text, expected.uid);
        BufferLayout layout;
        EXPECT_EQ(server().getBufferLayout(id, outputAddress(Selector::streamConfiguration), layout), Status::ok);
        EXPECT_EQ(layout.totalChannels(), expected.outputs);
        // Both scopes are asked of every device: the direction a device lacks must answer `ok`
        // with zero channels, not an error.
        EXPECT_EQ(server().getBufferLayout(id, inputAddress(Selector::streamConfiguration), layout), Status::ok);
        EXPECT_EQ(layout.totalChannels(), expected.inputs);
        double rate = 0;
        EXPECT_EQ(server().getFloat64(id, globalAddress(Selector::nominalSampleRate), rate), Status::ok);
        EXPECT_EQ(rate, kRate);
        StreamFormat format;
        const PropertyAddress scope = scopedAddress(Selector::streamFormat, expected.inputs > 0);
        EXPECT_EQ(server().getStreamFormat(id, scope, format), Status::ok);
        // For the eight-channel output this is max(8, 0) = 8 channels, for the microphone max(0,
        // 1) = 1.
        EXPECT_EQ(format, StreamFormat::float32(kRate, std::max(expected.outputs, expected.inputs)));
        ObjectList streams;
        EXPECT_EQ(server().getObjectList(id, scopedAddress(Selector::streams, expected.inputs > 0), streams), Status::ok);
        ASSERT_EQ(streams.size(), 1u);
        // A stream's direction reads 1 for input and 0 for output, and its channels count from 1,
        // not from 0.
        EXPECT_EQ(readUInt(streams[0], globalAddress(Selector::streamDirection)), expected.inputs > 0 ? 1u : 0u);
        EXPECT_EQ(readUInt(streams[0], globalAddress(Selector::startingChannel)), 1u);
        // Starts as true so that an answer that is never written fails the check below.
        bool settable = true;
        EXPECT_EQ(server().isPropertySettable(id, globalAddress(Selector::nominalSampleRate), settable), Status::ok);
        EXPECT_FALSE(settable) << "the server picks its devices' rates";
    }
    EXPECT_EQ(readUInt(kSystemObject, globalAddress(Selector::defaultOutputDevice)), device(kStereoOutput));
    EXPECT_EQ(readUInt(kSystemObject, globalAddress(Selector::defaultInputDevice)), device(kSilentInput));
    StereoPair pair;
    EXPECT_EQ(server().getStereoPair(device(kEightChannel), outputAddress(Selector::preferredChannelsForStereo), pair),
              Status::ok);
    // Counted from 1 as well: channels 1 and 2 are front left and front right, which are indices 0
    // and 1 in the staged channel map.
    EXPECT_EQ(pair, (StereoPair{1, 2}));
    // Starts as something other than kNoObject, so the check proves that the translation wrote "no
    // object" and did not just leave the variable alone.
    ObjectId monitor = 1234;
    EXPECT_EQ(server().translateUidToDevice(kStereoOutput + ".monitor", monitor), Status::ok);
    EXPECT_EQ(monitor, kNoObject) << "a monitor is no input device";
}

TEST_P(StagedContract, SwitchingTheDefaultOutputRaisesItsListener)
{
    ListenerLog log;
    ListenerId listener = kNoListener;
    const PropertyAddress address = globalAddress(Selector::defaultOutputDevice);
    ASSERT_EQ(server().addPropertyListener(kSystemObject, {&address, 1}, log.listener(), listener), Status::ok);

    // The listener is already registered here, so the notification of this switch cannot be
    // missed.
    stage_->setDefaultOutput(kOtherOutput);

    // Waits for "at least" because a backend may report one change more than once. Once the
    // listener has been called, the property must already read the new device, which the next line
    // checks without another wait.
    EXPECT_TRUE(stage_->waitUntil([&] { return log.count(Selector::defaultOutputDevice) >= 1; }));
    EXPECT_EQ(readUInt(kSystemObject, address), device(kOtherOutput));
    stage_->setDefaultOutput(kStereoOutput);
    EXPECT_TRUE(stage_->waitUntil([&] { return log.count(Selector::defaultOutputDevice) >= 2; }));
    EXPECT_EQ(readUInt(kSystemObject, address), device(kStereoOutput));
    // Has to happen before `log` is destroyed, since the registered function points into it.
    EXPECT_EQ(server().removePropertyListener(listener), Status::ok);
}

// --- processes --------------------------------------------------------------------------------------------

TEST_P(StagedContract, APlayerIsAProcessObjectThatPlaysOnItsDevice)
{
    // play() returns only when the process object exists, so the pid can be translated right away.
    const std::int32_t pid = stage_->play(TonePlayer::Options::sine(440).withApplicationId("org.example.player"));
    const ObjectId object = process(pid);
    ASSERT_NE(object, kNoObject);

    ObjectList processes;
    EXPECT_EQ(server().getObjectList(kSystemObject, globalAddress(Selector::processObjectList), processes), Status::ok);
    EXPECT_NE(std::find(processes.begin(), processes.end(), object), processes.end());
    EXPECT_EQ(readUInt(object, globalAddress(Selector::objectClass)), static_cast<std::uint32_t>(ClassId::process));
    std::int32_t readPid = 0;
    EXPECT_EQ(server().getInt32(object, globalAddress(Selector::processPid), readPid), Status::ok);
    EXPECT_EQ(readPid, pid);
    std::string bundleId;
    EXPECT_EQ(server().getString(object, globalAddress(Selector::processBundleId), bundleId), Status::ok);
    EXPECT_EQ(bundleId, "org.example.player");
    EXPECT_EQ(readUInt(object, globalAddress(Selector::processIsRunningOutput)), 1u);
    EXPECT_EQ(readUInt(object, globalAddress(Selector::processIsRunning)), 1u);
    ObjectList devices;
    EXPECT_EQ(server().getObjectList(object, outputAddress(Selector::processDevices), devices), Status::ok);
    // The options name no device, so the player must be on the default output, and on that one
    // alone.
    EXPECT_EQ(devices, ObjectList{device(kStereoOutput)});
    ObjectId nobody = 1234;
    // Asking for an unknown pid is no mistake and answers `ok`. Reading through the id of an
    // object that is gone is one, and answers badObject.
    EXPECT_EQ(server().translatePidToProcessObject(999999, nobody), Status::ok);
    EXPECT_EQ(nobody, kNoObject) << "a pid that is no client has no object";
}

TEST_P(StagedContract, CorkingAndUncorkingAStreamChangesRunningOutput)
{
    // Corking pauses the stream while its client stays connected, so the process object lives on
    // and just its running state changes.
    const std::int32_t pid = stage_->play(TonePlayer::Options::sine(440).corkableStream());
    const ObjectId object = process(pid);
    ListenerLog log;
    ListenerId listener = kNoListener;
    const PropertyAddress address = globalAddress(Selector::processIsRunningOutput);
    // Registered on the process object itself, not on the system object as for the default device.
    ASSERT_EQ(server().addPropertyListener(object, {&address, 1}, log.listener(), listener), Status::ok);

    stage_->setCorked(pid, true);
    EXPECT_TRUE(stage_->waitUntil([&] { return log.count(Selector::processIsRunningOutput) >= 1; }));
    EXPECT_EQ(readUInt(object, address), 0u);
    // The player has no input running, so the general flag falls together with the output flag.
    EXPECT_EQ(readUInt(object, globalAddress(Selector::processIsRunning)), 0u);

    stage_->setCorked(pid, false);
    // The log is cumulative: the cork gave the first notification, so the uncork has to bring the
    // count to two.
    EXPECT_TRUE(stage_->waitUntil([&] { return log.count(Selector::processIsRunningOutput) >= 2; }));
    EXPECT_EQ(readUInt(object, address), 1u);
    EXPECT_EQ(server().removePropertyListener(listener), Status::ok);
}

TEST_P(StagedContract, AProcessThatQuitsLeavesTheListAndItsObjectIsGone)
{
    const std::int32_t pid = stage_->play(TonePlayer::Options::sine(440));
    const ObjectId object = process(pid);
    ListenerLog log;
    ListenerId listener = kNoListener;
    const PropertyAddress address = globalAddress(Selector::processObjectList);
    ASSERT_EQ(server().addPropertyListener(kSystemObject, {&address, 1}, log.listener(), listener), Status::ok);

    stage_->quit(pid);

    // Waits for both signs of the exit, the notification and the pid no longer translating, so the
    // checks below do not depend on which of them a backend shows first.
    EXPECT_TRUE(stage_->waitUntil([&] { return log.count(Selector::processObjectList) >= 1 && process(pid) == kNoObject; }));
    ObjectList processes;
    EXPECT_EQ(server().getObjectList(kSystemObject, address, processes), Status::ok);
    EXPECT_EQ(std::find(processes.begin(), processes.end(), object), processes.end());
    std::int32_t readPid = 0;
    // The id was taken while the process lived. It must now be refused, and not answer with old
    // data.
    EXPECT_EQ(server().getInt32(object, globalAddress(Selector::processPid), readPid), Status::badObject);
    EXPECT_EQ(server().removePropertyListener(listener), Status::ok);
}

// --- taps ---------------------------------------------------------------------------------------------------

TEST_P(StagedContract, AProcessTapHearsOnlyItsProcess)
{
    const ObjectId a = process(stage_->play(TonePlayer::Options::sine(440)));
    // Translated just to check that the second player exists. It plays before the recorder opens,
    // so a leak would be in the recording from the start.
    process(stage_->play(TonePlayer::Options::sine(1000)));
    TapRecorder recorder(server(), {TapDescription::stereoMixdownOfProcesses({a})});
    ASSERT_EQ(recorder.channels(), 2u);

    expectOnlyTone(cleanTone(recorder, 0, 0, 440, 1000), 440, 1000);
    expectOnlyTone(cleanTone(recorder, 0, 1, 440, 1000), 440, 1000);
    // A clean half second proves that the tap can be right; this proves that the other player was
    // not heard in any earlier window either.
    expectNeverHeard(recorder, 0, 0, 1000);
}

TEST_P(StagedContract, TheGlobalTapMinusTheOtherProcessHearsOnlyTheFirst)
{
    process(stage_->play(TonePlayer::Options::sine(440)));
    const ObjectId b = process(stage_->play(TonePlayer::Options::sine(1000)));
    // The list names who is left out. Excluding `b` must therefore give the same result as tapping
    // the first player alone.
    TapRecorder recorder(server(), {TapDescription::stereoGlobalExcluding({b})});

    expectOnlyTone(cleanTone(recorder, 0, 0, 440, 1000), 440, 1000);
    expectOnlyTone(cleanTone(recorder, 0, 1, 440, 1000), 440, 1000);
    expectNeverHeard(recorder, 0, 0, 1000);
}

TEST_P(StagedContract, TheGlobalTapHearsEveryPlayer)
{
    process(stage_->play(TonePlayer::Options::sine(440)));
    process(stage_->play(TonePlayer::Options::sine(1000)));
    // With nothing excluded, the tap takes in every process that plays.
    TapRecorder recorder(server(), {TapDescription::stereoGlobalExcluding({})});

    // Both at full level and nothing else: two sines of 0.5 sum to an rms of 0.5.
    auto both = [](const std::vector<float>& samples) {
        // The rms catches sound at other frequencies, which the two amplitudes would miss. A sine
        // of 0.5 has a mean square of 0.125; two of different frequency add up to 0.25, whose root
        // is 0.5, so the expected rms is the same number as kLevel.
        return samples.size() == kWindowFrames
            && std::fabs(test::toneAmplitude(samples, kRate, 440) - kLevel) < kLevelTolerance
            && std::fabs(test::toneAmplitude(samples, kRate, 1000) - kLevel) < kLevelTolerance
            && std::fabs(test::rms(samples) - kLevel) < kLevelTolerance;
    };
    std::vector<float> left;
    std::vector<float> right;
    EXPECT_TRUE(stage_->waitUntil([&] {
        // Kept outside the lambda so that the assertions below measure the very windows that ended
        // the wait.
        left = window(recorder, 0, 0);
        right = window(recorder, 0, 1);
        return both(left) && both(right);
    }));

    // Repeats the predicate figure by figure, since a failed wait alone does not say which one was
    // off.
    for (const auto* samples : {&left, &right}) {
        EXPECT_NEAR(test::toneAmplitude(*samples, kRate, 440), kLevel, kLevelTolerance);
        EXPECT_NEAR(test::toneAmplitude(*samples, kRate, 1000), kLevel, kLevelTolerance);
        EXPECT_NEAR(test::rms(*samples), kLevel, kLevelTolerance);
    }
}

TEST_P(StagedContract, ADeviceTapOfEightChannelsDeliversThemAllWithTheSignalOnItsPair)
{
    // In the staged map, FL FR RL RR FC LFE SL SR, the rear pair has indices 2 and 3. A pair other
    // than the first shows that channels are neither folded to stereo nor moved.
    stage_->play(TonePlayer::Options::sine(440).on(kEightChannel).at("rear-left,rear-right"));
    // Taps stream 0 of the device with no process excluded, so the tap has the device's own eight
    // channels where a mixdown would have two.
    TapRecorder recorder(server(), {TapDescription::deviceStreamExcluding({}, kEightChannel, 0)});
    ASSERT_EQ(recorder.channels(), 8u);
    StreamFormat format;
    ASSERT_EQ(server().getStreamFormat(recorder.tap(), globalAddress(Selector::tapFormat), format), Status::ok);
    EXPECT_EQ(format, StreamFormat::float32(kRate, 8));

    std::vector<std::vector<float>> channels(8);
    // The result is not checked here, because the loop below names the channel that failed.
    stage_->waitUntil([&] {
        for (std::uint32_t channel = 0; channel < 8; ++channel) {
            channels[channel] = window(recorder, 0, channel);
        }
        // Nobody plays 1000 Hz in this test; it merely fills the place of the absent tone.
        bool clean = toneIsClean(channels[2], 440, 1000) && toneIsClean(channels[3], 440, 1000);
        for (std::uint32_t channel : {0u, 1u, 4u, 5u, 6u, 7u}) {
            // The rms stands in for a tone's amplitude here, since these channels must be silent
            // at every frequency.
            clean = clean && test::rms(channels[channel]) < 1e-3;
        }
        return clean;
    });

    for (std::uint32_t channel = 0; channel < 8; ++channel) {
        SCOPED_TRACE(channel);
        if (channel == 2 || channel == 3) {
            expectOnlyTone(channels[channel], 440, 1000);
        } else {
            EXPECT_LT(test::rms(channels[channel]), 1e-3) << "only the rear pair carries the tone";
        }
    }
}

TEST_P(StagedContract, AnAggregateHandsOneBufferPerTapInItsOrder)
{
    const ObjectId a = process(stage_->play(TonePlayer::Options::sine(440)));
    const ObjectId b = process(stage_->play(TonePlayer::Options::sine(1000)));
    // The taps are given in the reverse order of the players' start. Buffer 0 must therefore hold
    // 1000 Hz and buffer 1 440 Hz; a server that sorted buffers by process would swap them.
    TapRecorder recorder(server(), {TapDescription::stereoMixdownOfProcesses({b}),
                                    TapDescription::stereoMixdownOfProcesses({a})});
    ObjectList taps;
    ASSERT_EQ(server().getObjectList(recorder.device(), globalAddress(Selector::aggregateTapList), taps), Status::ok);
    // The list is compared with its order, because a client finds a tap's buffer by its position.
    EXPECT_EQ(taps, (ObjectList{recorder.tap(0), recorder.tap(1)}));
    BufferLayout layout;
    EXPECT_EQ(server().getBufferLayout(recorder.device(), outputAddress(Selector::streamConfiguration), layout),
              Status::ok);
    EXPECT_TRUE(layout.channelsPerBuffer.empty()) << "an aggregate over taps has no output";
    EXPECT_EQ(readUInt(recorder.device(), globalAddress(Selector::objectClass)),
              static_cast<std::uint32_t>(ClassId::aggregateDevice));

    expectOnlyTone(cleanTone(recorder, 0, 0, 1000, 440), 1000, 440);
    expectOnlyTone(cleanTone(recorder, 1, 0, 440, 1000), 440, 1000);
    expectNeverHeard(recorder, 0, 0, 440);
    expectNeverHeard(recorder, 1, 0, 1000);
}

TEST_P(StagedContract, ATapWhoseProcessQuitsGoesSilentButKeepsCalling)
{
    const std::int32_t pid = stage_->play(TonePlayer::Options::sine(440));
    TapRecorder recorder(server(), {TapDescription::stereoMixdownOfProcesses({process(pid)})});
    // Half the level is enough here. It shows that the tap was hearing its process, without which
    // the silence at the end would prove nothing.
    ASSERT_TRUE(stage_->waitUntil([&] { return amplitude(recorder, 0, 0, 440) > kLevel / 2; }));

    stage_->quit(pid);

    EXPECT_TRUE(stage_->waitUntil([&] { return process(pid) == kNoObject; }));
    // Drops what was recorded while the process lived, so each frame counted from here on was
    // delivered after it was gone.
    recorder.clear();
    ASSERT_TRUE(stage_->waitUntil([&] { return recorder.frames() >= kWindowFrames; })) << "the IO proc stopped";
    // The wait above guarantees a full window, so this is the rms of half a second of delivered
    // silence and not of an empty recording.
    EXPECT_LT(test::rms(window(recorder, 0, 0)), 1e-4);
}

TEST_P(StagedContract, StoppingAnIoProcIsSynchronous)
{
    process(stage_->play(TonePlayer::Options::sine(440)));
    // Shared, and captured by value in the IO proc, so the counters exist as long as the server
    // holds the callback, even when an ASSERT ends the test early.
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    auto lateCalls = std::make_shared<std::atomic<int>>(0);
    auto calls = std::make_shared<std::atomic<int>>(0);
    // A second, independent recorder serves as the clock: after the stop, the stopped device has
    // no calls left by which to tell that the world went on.
    TapRecorder witness(server(), {TapDescription::stereoGlobalExcluding({})});
    TapDescription description = TapDescription::stereoGlobalExcluding({});
    ObjectId tap = kNoObject;
    ASSERT_EQ(server().createProcessTap(description, tap), Status::ok);
    AggregateDeviceDescription aggregate;
    aggregate.name = "stop test";
    aggregate.uid = "com.quavermint.test.stop." + description.uuid;
    // An aggregate refers to its taps by the uuid in their description, not by the object id that
    // createProcessTap returned.
    aggregate.taps = {{description.uuid, true}};
    ObjectId device = kNoObject;
    ASSERT_EQ(server().createAggregateDevice(aggregate, device), Status::ok);
    IoProcId proc = kNoIoProc;
    ASSERT_EQ(server().createIoProc(
                  device,
                  [=](ObjectId, const IoTimes&, const BufferList*) {
                      calls->fetch_add(1);
                      if (stopped->load()) {
                          lateCalls->fetch_add(1);
                      }
                  },
                  proc),
              Status::ok);
    ASSERT_EQ(server().startDevice(device, proc), Status::ok);
    EXPECT_EQ(readUInt(device, globalAddress(Selector::isRunning)), 1u);
    // Several calls show that IO is really flowing, so the silence after the stop means something.
    ASSERT_TRUE(stage_->waitUntil([&] { return calls->load() >= 5; }));

    // The flag is set only after stopDevice has returned. A call that runs during the stop is
    // allowed; one that sees the flag came after the return and counts as late. A server must
    // therefore let a running call finish before it answers.
    ASSERT_EQ(server().stopDevice(device, proc), Status::ok);
    stopped->store(true);
    const std::uint64_t cycles = witness.cycles();
    // Gives a stray call 20 cycles of the witness in which to show up before the counter is read.
    ASSERT_TRUE(stage_->waitUntil([&] { return witness.cycles() >= cycles + 20; }));

    EXPECT_EQ(lateCalls->load(), 0);
    EXPECT_EQ(readUInt(device, globalAddress(Selector::isRunning)), 0u);
    // Taken down in the reverse order of creation: the IO proc belongs to the device, and the
    // device refers to the tap.
    EXPECT_EQ(server().destroyIoProc(device, proc), Status::ok);
    EXPECT_EQ(server().destroyAggregateDevice(device), Status::ok);
    EXPECT_EQ(server().destroyProcessTap(tap), Status::ok);
}

// --- listeners ------------------------------------------------------------------------------------------

TEST_P(StagedContract, ARemovedListenerIsNeverCalledAgain)
{
    ListenerLog removed;
    // Listens to the same property and stays registered. Its count proves that the later switches
    // were reported, so the silence of the other log is not just a lack of events.
    ListenerLog control;
    const PropertyAddress address = globalAddress(Selector::defaultOutputDevice);
    ListenerId first = kNoListener;
    ListenerId second = kNoListener;
    ASSERT_EQ(server().addPropertyListener(kSystemObject, {&address, 1}, removed.listener(), first), Status::ok);
    ASSERT_EQ(server().addPropertyListener(kSystemObject, {&address, 1}, control.listener(), second), Status::ok);
    stage_->setDefaultOutput(kOtherOutput);

    // Removed without waiting for the first switch to be reported, so that notification may or may
    // not have arrived. The count is therefore read after the removal and compared with itself
    // later, not with a fixed number.
    ASSERT_EQ(server().removePropertyListener(first), Status::ok);
    const int seen = removed.count(Selector::defaultOutputDevice);
    stage_->setDefaultOutput(kStereoOutput);
    // Goes by way of a third device so that each call is a real change. With the switch before the
    // removal there are four: other, stereo, eight-channel, stereo.
    stage_->setDefaultOutput(kEightChannel);
    stage_->setDefaultOutput(kStereoOutput);
    ASSERT_TRUE(stage_->waitUntil([&] { return control.count(Selector::defaultOutputDevice) >= 4; }));

    EXPECT_EQ(removed.count(Selector::defaultOutputDevice), seen);
    // An id is used up by its removal; a second attempt is an error and not a silent success.
    EXPECT_EQ(server().removePropertyListener(first), Status::badObject) << "removed once already";
    EXPECT_EQ(server().removePropertyListener(second), Status::ok);
}

// --- input unit and output queue --------------------------------------------------------------------------

TEST_P(StagedContract, TheInputUnitRecordsItsDeviceUntilStopped)
{
    // Starts the sine before the unit exists, so the unit has something to record from its first
    // callback.
    stage_->feedLoopInput(1000);
    std::unique_ptr<IInputUnit> unit;
    ASSERT_EQ(server().createInputUnit(unit), Status::ok);
    // The unit is set up in a fixed order: enable IO, choose the device, set the format and the
    // callback, initialize, start. The wrong attempts in between must be refused without spoiling
    // the right one that follows.
    EXPECT_EQ(unit->enableIo(true, true), Status::illegalOperation);
    ASSERT_EQ(unit->enableIo(true, false), Status::ok);
    EXPECT_EQ(unit->setDevice(device(kStereoOutput)), Status::badDevice) << "an output is no input";
    ASSERT_EQ(unit->setDevice(device(kLoopInput)), Status::ok);
    // The device runs at 48 kHz and the unit does not convert rates, so a client format of 44.1
    // kHz is refused.
    EXPECT_EQ(unit->setClientFormat(StreamFormat::float32(44100, 2)), Status::unsupportedFormat);
    ASSERT_EQ(unit->setClientFormat(StreamFormat::float32(kRate, 2)), Status::ok);
    std::mutex mutex;
    std::vector<float> heard;
    std::atomic<bool> stopped{false};
    std::atomic<int> lateCalls{0};
    // The callback brings only a frame count; the audio is fetched by calling render on the same
    // unit, for which the lambda needs a pointer to it.
    IInputUnit* raw = unit.get();
    ASSERT_EQ(unit->setInputCallback([&](const IoTimes&, std::uint32_t frames) {
        if (stopped.load()) {
            lateCalls.fetch_add(1);
        }
        // Two interleaved channels need two floats per frame: 480 frames make 960 floats.
        std::vector<float> buffer(static_cast<std::size_t>(frames) * 2);
        if (raw->render(frames, buffer.data()) == Status::ok) {
            // Locked just for the append, so the test thread never holds up render itself.
            std::lock_guard lock(mutex);
            heard.insert(heard.end(), buffer.begin(), buffer.end());
        }
    }),
              Status::ok);
    EXPECT_EQ(unit->start(), Status::illegalOperation) << "not initialised yet";
    ASSERT_EQ(unit->initialize(), Status::ok);
    ASSERT_EQ(unit->start(), Status::ok);
    float outside[2] = {};
    // The unit is running by now, so what is refused is the place of the call and not the state of
    // the unit.
    EXPECT_EQ(unit->render(1, outside), Status::notRunning) << "render only inside the callback";

    auto amplitudeHeard = [&] {
        // The callback may be appending on another thread while this reads.
        std::lock_guard lock(mutex);
        const auto left = test::channelOf(test::lastFrames(heard, 2, kWindowFrames), 2, 0);
        return left.size() < kWindowFrames ? 0.0 : test::toneAmplitude(left, kRate, 1000);
    };
    // Passes once the last half second holds the fed sine at more than 0.45.
    EXPECT_TRUE(stage_->waitUntil([&] { return amplitudeHeard() > kLevel - kLevelTolerance; }));

    ASSERT_EQ(unit->stop(), Status::ok);
    // As with stopDevice, the flag goes up only after stop() has returned, so a counted call is
    // one that came too late.
    stopped.store(true);
    ASSERT_EQ(unit->uninitialize(), Status::ok);
    EXPECT_EQ(lateCalls.load(), 0);
}

TEST_P(StagedContract, TheOutputQueueIsHeardOnTheDefaultOutputAndCountsItsFrames)
{
    // Excludes nobody, so it also hears what this test process plays through the queue. It is
    // opened first, so the queue is recorded from its start.
    TapRecorder recorder(server(), {TapDescription::stereoGlobalExcluding({})});
    std::unique_ptr<IOutputQueue> queue;
    // A 16-bit integer format is refused at creation; the float format below is accepted.
    EXPECT_EQ(server().createOutputQueue(StreamFormat{kRate, 2, 16, SampleType::signedInteger}, queue),
              Status::unsupportedFormat);
    ASSERT_EQ(server().createOutputQueue(StreamFormat::float32(kRate, 2), queue), Status::ok);
    // Four seconds of stereo, 48000 * 4 * 2 = 384000 floats, so that the recorder's half-second
    // window can fill while the tone still plays.
    std::vector<float> tone(static_cast<std::size_t>(kRate) * 4 * 2);
    for (std::size_t i = 0; i < tone.size() / 2; ++i) {
        // One period is 48 frames: at i = 12 the phase is a quarter turn and the value its peak of
        // 0.5. Both channels get the same sample.
        const auto value = static_cast<float>(kLevel * std::sin(2.0 * std::numbers::pi * 1000.0 * i / kRate));
        tone[2 * i] = tone[2 * i + 1] = value;
    }
    // Three floats are one and a half stereo frames.
    EXPECT_EQ(queue->enqueue(std::vector<float>(3)), Status::unsupportedFormat) << "not a whole frame";
    // Audio may be queued before the start; it then plays as soon as the queue runs.
    ASSERT_EQ(queue->enqueue(tone), Status::ok);
    double sampleTime = 0;
    EXPECT_EQ(queue->currentSampleTime(sampleTime), Status::notRunning) << "not started";
    ASSERT_EQ(queue->start(), Status::ok);

    EXPECT_TRUE(stage_->waitUntil([&] { return amplitude(recorder, 0, 0, 1000) > kLevel - kLevelTolerance; }));
    // The time counts frames, so this waits for 12000 of them, a quarter of a second. The status
    // is tested first, because `sampleTime` means something only after an `ok`.
    EXPECT_TRUE(stage_->waitUntil([&] { return queue->currentSampleTime(sampleTime) == Status::ok && sampleTime > kRate / 4; }));

    ASSERT_EQ(queue->stop(), Status::ok);
    // A stopped queue has no position: it answers as it did before the start, not with its last
    // count.
    EXPECT_EQ(queue->currentSampleTime(sampleTime), Status::notRunning);
}

// --- failures are status codes ------------------------------------------------------------------------------

TEST_P(StagedContract, MistakesAnswerTheirStatus)
{
    const ObjectId output = device(kStereoOutput);
    // An id that the tests take as never handed out by either backend.
    constexpr ObjectId kNeverMade = 0x00FFFFFF;
    // One wrong request and the status it must answer. The values the calls would fill in are
    // dropped, since only the status is under test.
    struct Case {
        const char* why;
        std::function<Status()> call;
        Status expected;
    };
    // The statuses follow the kind of mistake: an id or tap that does not exist is badObject, a
    // device or stream that cannot be found is badDevice, a value of the wrong type or a missing
    // qualifier is badPropertySize, and a request the server does not allow is illegalOperation.
    const std::vector<Case> cases{
        {"an object that never existed", [&] { std::uint32_t v; return server().getUInt32(kNeverMade, globalAddress(Selector::objectClass), v); }, Status::badObject},
        {"a property the system object does not have", [&] { BufferLayout v; return server().getBufferLayout(kSystemObject, inputAddress(Selector::streamConfiguration), v); }, Status::unknownProperty},
        {"a translation without its qualifier", [&] { PropertyValue v; return server().getProperty(kSystemObject, globalAddress(Selector::translatePidToProcessObject), {}, v); }, Status::badPropertySize},
        {"a string read as a number", [&] { std::uint32_t v; return server().getUInt32(output, globalAddress(Selector::deviceUid), v); }, Status::badPropertySize},
        {"writing a device's name", [&] { return server().setProperty(output, globalAddress(Selector::name), PropertyValue{std::string("x")}); }, Status::illegalOperation},
        {"a device tap of no device", [&] { ObjectId t; return server().createProcessTap(TapDescription::deviceStreamExcluding({}, "no-such-device", 0), t); }, Status::badDevice},
        {"a device tap of a stream the device lacks", [&] { ObjectId t; return server().createProcessTap(TapDescription::deviceStreamExcluding({}, kStereoOutput, 5), t); }, Status::badDevice},
        {"a process tap of no process", [&] { ObjectId t; return server().createProcessTap(TapDescription::stereoMixdownOfProcesses({kNeverMade}), t); }, Status::badObject},
        {"an aggregate of no tap", [&] { ObjectId d; AggregateDeviceDescription a; a.uid = "com.quavermint.test.none"; a.taps = {{"NO-SUCH-TAP", true}}; return server().createAggregateDevice(a, d); }, Status::badObject},
        {"an aggregate without taps", [&] { ObjectId d; AggregateDeviceDescription a; a.uid = "com.quavermint.test.empty"; return server().createAggregateDevice(a, d); }, Status::illegalOperation},
        {"an IO proc on a real device", [&] { IoProcId p; return server().createIoProc(output, [](ObjectId, const IoTimes&, const BufferList*) {}, p); }, Status::illegalOperation},
        {"destroying a tap that never existed", [&] { return server().destroyProcessTap(kNeverMade); }, Status::badObject},
        {"a listener on no object", [&] { ListenerId l; const PropertyAddress a = globalAddress(Selector::name); return server().addPropertyListener(kNeverMade, {&a, 1}, [](ObjectId, std::span<const PropertyAddress>) {}, l); }, Status::badObject},
        {"removing a listener that never existed", [&] { return server().removePropertyListener(987654); }, Status::badObject},
        {"a mute behaviour the server cannot do", [&] {
             // The only row that depends on the backend. One that can mute returns the expected
             // status itself and so passes without a call; one that cannot must refuse the tap,
             // not create it unmuted.
             if (server().tapCapabilities().muteBehaviour) {
                 return Status::illegalOperation; // this backend can: nothing to refuse
             }
             TapDescription d = TapDescription::stereoGlobalExcluding({});
             d.muteBehaviour = MuteBehaviour::muted;
             ObjectId t;
             return server().createProcessTap(d, t);
         }, Status::illegalOperation},
    };
    for (const Case& c : cases) {
        // EXPECT and not ASSERT, so one wrong status does not hide the rows after it.
        EXPECT_EQ(c.call(), c.expected) << c.why;
    }
}

// Runs every test once per backend. A stage is built only when SetUp calls its lambda, so a run
// filtered to the sim cases never constructs a PulseStage.
INSTANTIATE_TEST_SUITE_P(Backends, StagedContract,
                         testing::Values(Backend{"sim", [] { return std::unique_ptr<Stage>(new SimStage()); }},
                                         Backend{"pulse", [] { return std::unique_ptr<Stage>(new PulseStage()); }}),
                         test::caseName<Backend>);

} // namespace
} // namespace quavermint::hal::contract
