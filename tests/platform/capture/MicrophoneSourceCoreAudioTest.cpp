/*
 * Drives the microphone source against a simulated sound server, from the permission question
 * through set-up, packets and device changes to stop. config() picks the device and builds its
 * input unit, start() begins delivery, and IO cycles push stamped packets into a collecting sink.
 * Device changes arrive as notifications that queue a rebind; the fixture holds these in a manual
 * executor, so settle() decides when they run. What a lost microphone means depends on
 * continueWithoutMic: the source either waits for the device or reports an error once. Tests
 * compare unit and listener counts to see that nothing is left over.
 */
#include "platform/capture/MicrophoneSourceCoreAudio.h"

#include "core/pipeline/QuavermintError.h"
#include "platform/os/ManualExecutor.h"
#include "support/CaseName.h"
#include "support/CollectingSink.h"
#include "support/LogLineCapture.h"
#include "support/SimWorldBuilder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace quavermint {
namespace {

using hal::MicrophoneAuthorization;
using hal::ObjectId;
using hal::Status;
using hal::sim::DeviceSpec;
using hal::sim::FailureMatch;
using hal::sim::Signal;
using hal::sim::SimCall;
using hal::sim::SimWorld;
using Source = MicrophoneSourceCoreAudio;

constexpr const char* kBuiltInUid = "sim.builtin-mic";
constexpr const char* kUsbUid = "sim.usb-mic";
constexpr float kBuiltInLevel = 0.25f;
constexpr float kUsbLeft = 0.5f;
constexpr float kUsbRight = -0.5f;
// Built-in microphone: buffer 512 + latency 32 + safety 24 frames at 48 kHz = 568 frames,
// 11.8333 ms, 118333 in 100-ns units once truncated.
constexpr std::int64_t kBuiltInLatency100ns = 118333;

// The two offsets set here are part of kBuiltInLatency100ns: (512 + 32 + 24) / 48000 s. Changing
// either means working that constant out again.
DeviceSpec builtInMic()
{
    DeviceSpec spec = DeviceSpec::input("Built-in Microphone", kBuiltInUid, 1);
    spec.latencyFrames = 32;
    spec.safetyOffsetFrames = 24;
    spec.inputSignal = Signal::constant(kBuiltInLevel);
    return spec;
}

// The channels have opposite signs, so swapped channels show up at once, and so does a mix to
// mono, which would give 0.
DeviceSpec usbMic()
{
    DeviceSpec spec = DeviceSpec::input("USB Microphone", kUsbUid, 2);
    spec.inputSignal = Signal::perChannel({kUsbLeft, kUsbRight});
    return spec;
}

// The status is dropped, so callers pass a UID that is present at that moment. Ids are looked up
// anew for each use rather than kept over a removal.
ObjectId idOf(const hal::ISoundServer& server, const std::string& uid)
{
    ObjectId id = hal::kNoObject;
    server.translateUidToDevice(uid, id);
    return id;
}

// The codes a source reports through its error callback; a test may block until one arrives.
class ReportedErrors final {
public:
    IMediaFilter::ErrorCallback callback()
    {
        // Captures this, so the object has to outlive the source that holds the callback. The
        // mutex is needed because reports may come from a rebind thread while the test reads the
        // codes.
        return [this](IMediaFilter*, const MediaFilterError& error) {
            std::lock_guard lock(mutex_);
            codes_.push_back(error.code);
            arrived_.notify_all();
        };
    }
    std::vector<int> codes() const
    {
        std::lock_guard lock(mutex_);
        return codes_;
    }
    int waitForFirst()
    {
        std::unique_lock lock(mutex_);
        // The predicate also covers an error that arrived before the wait began. There is no time
        // limit: if no error comes, the test hangs here.
        arrived_.wait(lock, [this] { return !codes_.empty(); });
        return codes_.front();
    }

private:
    mutable std::mutex mutex_; // guards codes_
    std::condition_variable arrived_;
    std::vector<int> codes_;
};

// A built-in microphone (default input, mono) and a USB microphone (stereo) on the sim; rebinds
// run on a manual executor that settle() drains; packets are stamped with hostTime / 100 so that
// stamps can be checked exactly.
class MicrophoneSource : public testing::Test {
protected:
    void SetUp() override
    {
        world = test::SimWorldBuilder()
                    .output("Speakers", "sim.speakers")
                    .device(builtInMic(), false, true)
                    .device(usbMic())
                    .build();
        // The world may have listeners of its own, so later checks compare with this number and
        // not with zero.
        listenersBefore = world->liveListeners();
    }

    // With ownRebindThread the queue pointer is null and the source rebinds on its own thread;
    // such tests have to use waitForRebind(). Otherwise a rebind stays in the executor until
    // settle() runs it.
    std::shared_ptr<Source> makeSource(bool ownRebindThread = false)
    {
        Source::Options options;
        options.rebindQueue = ownRebindThread ? nullptr : &rebinds;
        // Keeps the host times it is given, in order, so that a test can work out the stamp
        // expected for packet i from hostTimes[i].
        options.hostTimeToUnix100ns = [this](hal::HostTime hostTime) {
            std::lock_guard lock(hostTimesMutex);
            hostTimes.push_back(hostTime);
            return hostTime / 100;
        };
        auto source = std::make_shared<Source>(*world, sink, options);
        source->setErrorCallback(errors.callback());
        return source;
    }

    // Delivers every notification and runs the rebinds they asked for, until nothing is left.
    void settle()
    {
        // A rebind can itself change devices or listeners and so cause new notifications. The loop
        // ends only when a drain is followed by no rebind at all.
        do {
            world->drainNotifications();
        } while (rebinds.runPending() > 0);
    }

    std::vector<float> floatsOfPackets() const { return sink->allFloats(); }

    test::LogLineCapture logs;
    std::unique_ptr<SimWorld> world;
    os::ManualExecutor rebinds;
    std::shared_ptr<test::CollectingSink> sink = std::make_shared<test::CollectingSink>();
    ReportedErrors errors;
    std::size_t listenersBefore = 0;
    std::mutex hostTimesMutex; // guards hostTimes (written on the IO thread)
    std::vector<hal::HostTime> hostTimes;
};

// An empty vector is a failure, so a test in which no audio arrived cannot pass. Comparing floats
// with == works because the levels used, such as 0.25, are exact in binary and should arrive
// unaltered.
bool allEqual(const std::vector<float>& samples, float value)
{
    return !samples.empty() && std::all_of(samples.begin(), samples.end(), [value](float s) { return s == value; });
}

bool isUsbStereo(const std::vector<float>& samples)
{
    // An odd number of samples would mean half a stereo frame, so it is refused before the loop
    // reads samples[i + 1].
    if (samples.empty() || samples.size() % 2 != 0) {
        return false;
    }
    for (std::size_t i = 0; i < samples.size(); i += 2) {
        if (samples[i] != kUsbLeft || samples[i + 1] != kUsbRight) {
            return false;
        }
    }
    return true;
}

// --- authorisation --------------------------------------------------------------------------------

struct AuthorisationCase {
    const char* why;
    MicrophoneAuthorization state;
    std::optional<bool> userAnswer; // how a request would be answered (at once, on another thread)
    // True when config() is to return a format, false when it is to throw PermissionError.
    bool goesOn;
    MicrophoneAuthorization stateAfter; // unchanged when no request was made
    const char* errorLine;              // logged at error level, or null
};

class MicrophoneAuthorisation : public MicrophoneSource, public testing::WithParamInterface<AuthorisationCase> {};

TEST_P(MicrophoneAuthorisation, AsksOnlyWhenNotDeterminedAndRefusesWithPermissionError)
{
    const AuthorisationCase& c = GetParam();
    world->setMicrophoneAuthorization(c.state);
    world->setMicrophoneRequestAnswer(c.userAnswer);
    auto source = makeSource();

    if (c.goesOn) {
        EXPECT_EQ(source->config(kBuiltInUid).channels, 1u) << c.why;
    } else {
        try {
            source->config(kBuiltInUid);
            FAIL() << c.why << ": config went on";
        } catch (const PermissionError& e) {
            EXPECT_STREQ(e.what(), "Microphone access denied") << c.why;
        }
        // A refusal must not leave an input unit behind, whatever state led to it.
        EXPECT_EQ(world->liveInputUnits(), 0u) << c.why;
    }
    EXPECT_EQ(world->microphoneAuthorization(), c.stateAfter) << c.why;
    if (c.errorLine != nullptr) {
        EXPECT_EQ(logs.count(c.errorLine, spdlog::level::err), 1) << c.why;
    }
}

// Where no question may be asked, the prepared answer is the opposite of the state. If an
// authorised source asked, it would be refused, and if a denied one asked, it would be granted;
// either would show in the outcome and in stateAfter.
INSTANTIATE_TEST_SUITE_P(
    States, MicrophoneAuthorisation,
    testing::Values(
        AuthorisationCase{"authorised goes on without asking", MicrophoneAuthorization::authorized, false, true,
                          MicrophoneAuthorization::authorized, nullptr},
        AuthorisationCase{"not determined asks and goes on when granted", MicrophoneAuthorization::notDetermined, true,
                          true, MicrophoneAuthorization::authorized, nullptr},
        AuthorisationCase{"not determined asks and stops when refused", MicrophoneAuthorization::notDetermined, false,
                          false, MicrophoneAuthorization::denied, nullptr},
        AuthorisationCase{"denied never asks again", MicrophoneAuthorization::denied, true, false,
                          MicrophoneAuthorization::denied, "Microphone access is denied or restricted (status 2)"},
        AuthorisationCase{"restricted never asks", MicrophoneAuthorization::restricted, true, false,
                          MicrophoneAuthorization::restricted,
                          "Microphone access is denied or restricted (status 1)"}),
    test::caseName<AuthorisationCase>);

TEST_F(MicrophoneSource, WaitsForAnAnswerThatArrivesLaterOnAnotherThread)
{
    world->setMicrophoneAuthorization(MicrophoneAuthorization::notDetermined);
    auto source = makeSource();
    std::optional<AudioDescription> format;
    // config() blocks until the question is answered, so it runs on a second thread. The format is
    // read only after join(), which makes the write visible here without a lock.
    std::thread engine([&] { format = source->config(kUsbUid); });
    // Answering before the request exists would leave nothing to answer and config() still
    // waiting, so the test spins until the request is pending.
    while (world->pendingMicrophoneRequests() == 0) {
        std::this_thread::yield();
    }
    world->answerMicrophoneRequests(true);
    engine.join();

    ASSERT_TRUE(format.has_value());
    EXPECT_EQ(format->channels, 2u);
    EXPECT_EQ(source->deviceUid(), kUsbUid);
}

TEST_F(MicrophoneSource, AnUnansweredRequestCountsAsRefusedForThatAttemptOnly)
{
    world->setMicrophoneAuthorization(MicrophoneAuthorization::notDetermined);
    Source::Options options;
    // A limit of zero makes config() give up at once. The source is built by hand because
    // makeSource() has no way to pass this option.
    options.authorizationTimeout = std::chrono::milliseconds(0);
    auto source = std::make_shared<Source>(*world, sink, options);

    EXPECT_THROW(source->config(kBuiltInUid), PermissionError);
    EXPECT_EQ(world->pendingMicrophoneRequests(), 1u) << "the question stays open for the user";

    world->answerMicrophoneRequests(true); // after config gave up: the late answer must be harmless
    EXPECT_EQ(source->config(kBuiltInUid).sampleRate, 48000u) << "the next attempt sees the answer";
}

// --- format and unit set-up ----------------------------------------------------------------------

struct FormatCase {
    const char* why;
    // One entry per stream, holding that stream's channel count: {1, 1} is two mono streams, {2} a
    // single stereo one.
    std::vector<std::uint32_t> inputStreams;
    double deviceRate;
    bool rateUnreadable;
    std::uint32_t channels; // expected; 0 when config must fail
    std::uint32_t rate;
    // When set, config() has to throw FormatError with exactly this text; null means audio is
    // expected.
    const char* formatError;
};

class MicrophoneFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(MicrophoneFormat, DeliversFloat32InOneOrTwoChannelsAtTheNominalRate)
{
    const FormatCase& c = GetParam();
    DeviceSpec spec = DeviceSpec::input("Interface", "sim.interface", 1);
    spec.inputStreams = c.inputStreams;
    spec.sampleRate = c.deviceRate;
    auto world = test::SimWorldBuilder().output("Speakers", "sim.speakers").device(spec, false, true).build();
    // The failure is tied to one device and one selector, so other property reads go on working
    // and only the rate is missing.
    if (c.rateUnreadable) {
        world->failCall(SimCall::getProperty, Status::unknownProperty,
                        FailureMatch{idOf(*world, "sim.interface"), hal::Selector::nominalSampleRate, {}});
    }
    auto sink = std::make_shared<test::CollectingSink>();
    {
        // The source lives in an inner scope and is gone before the bytes are counted; the sink is
        // held outside it and keeps the packets.
        auto source = std::make_shared<Source>(*world, sink);
        if (c.formatError != nullptr) {
            try {
                source->config("sim.interface");
                FAIL() << c.why << ": config went on";
            } catch (const FormatError& e) {
                EXPECT_STREQ(e.what(), c.formatError) << c.why;
            }
            EXPECT_EQ(world->liveInputUnits(), 0u) << c.why;
            return;
        }
        EXPECT_EQ(source->config("sim.interface"), AudioDescription::float32(c.rate, c.channels)) << c.why;
        source->start();
        world->runCycles(2);
        source->stop();
    }
    // Two cycles of 512 frames: 2 * 512 * 1 * 4 = 4096 bytes for mono and 8192 for stereo. The
    // four-channel device also has to give 8192, as only two channels are delivered.
    EXPECT_EQ(sink->totalBytes(), 2u * 512u * c.channels * sizeof(float)) << c.why;
}

// The two unreadable-rate cases differ in the device's real rate. At 48000 Hz the fall-back
// happens to match and capture works; at 44100 Hz the unit turns down the assumed 48000 Hz, so
// config() fails and no audio runs at the wrong speed.
INSTANTIATE_TEST_SUITE_P(
    Devices, MicrophoneFormat,
    testing::Values(
        FormatCase{"mono device gives one channel", {1}, 48000.0, false, 1, 48000, nullptr},
        FormatCase{"stereo device at 44.1 kHz gives two channels at 44100", {2}, 44100.0, false, 2, 44100, nullptr},
        FormatCase{"four channels are taken as two", {4}, 96000.0, false, 2, 96000, nullptr},
        FormatCase{"two mono streams count as two channels", {1, 1}, 48000.0, false, 2, 48000, nullptr},
        FormatCase{"an unreadable rate falls back to 48000", {1}, 48000.0, true, 1, 48000, nullptr},
        FormatCase{"a 44.1 kHz device refuses the 48000 fall-back", {2}, 44100.0, true, 0, 0,
                   "Input device will not deliver 48000Hz 2ch float32"}),
    test::caseName<FormatCase>);

struct UnitFailureCase {
    const char* why;
    SimCall call;
    Status status;
    const char* text; // a bind failure gets the device id appended
    // Tells the two exception types apart: true expects FormatError, false expects DeviceError
    // with code 0.
    bool formatError;
};

class MicrophoneUnitSetUp : public MicrophoneSource, public testing::WithParamInterface<UnitFailureCase> {};

// Makes one step of building the unit fail per case. Besides the error text, the half-built unit
// has to be gone, whichever step it got to.
TEST_P(MicrophoneUnitSetUp, EachFailedStepThrowsItsTextAndLeavesNoUnit)
{
    const UnitFailureCase& c = GetParam();
    world->failCall(c.call, c.status);
    auto source = makeSource();
    std::string expected = c.text;
    if (c.call == SimCall::inputUnitSetDevice) {
        expected += std::to_string(idOf(*world, kUsbUid));
    }
    try {
        source->config(kUsbUid);
        FAIL() << c.why << ": config went on";
    } catch (const DeviceError& e) {
        EXPECT_FALSE(c.formatError) << c.why;
        EXPECT_EQ(e.what(), expected) << c.why;
        EXPECT_EQ(e.code, 0) << c.why;
    } catch (const FormatError& e) {
        EXPECT_TRUE(c.formatError) << c.why;
        EXPECT_EQ(e.what(), expected) << c.why;
    }
    EXPECT_EQ(world->liveInputUnits(), 0u) << c.why;
    // start() after a failed config() must find nothing to start; the two cycles would deliver
    // packets if a unit had survived.
    source->start();
    world->runCycles(2);
    EXPECT_TRUE(sink->packets().empty()) << c.why;
}

INSTANTIATE_TEST_SUITE_P(
    Steps, MicrophoneUnitSetUp,
    testing::Values(
        UnitFailureCase{"no unit can be made", SimCall::createInputUnit, Status::unspecified,
                        "Could not create the microphone input unit", false},
        UnitFailureCase{"input cannot be enabled", SimCall::inputUnitEnableIo, Status::illegalOperation,
                        "Could not enable input / disable output on the microphone input unit", false},
        UnitFailureCase{"the device cannot be bound", SimCall::inputUnitSetDevice, Status::badDevice,
                        "Could not bind the microphone input unit to input device ", false},
        UnitFailureCase{"the format is refused", SimCall::inputUnitSetClientFormat, Status::unsupportedFormat,
                        "Input device will not deliver 48000Hz 2ch float32", true},
        UnitFailureCase{"the callback cannot be installed", SimCall::inputUnitSetInputCallback,
                        Status::illegalOperation, "Could not install the microphone input callback", false},
        UnitFailureCase{"the unit does not initialise", SimCall::inputUnitInitialize, Status::unspecified,
                        "Could not initialise the microphone input unit", false}),
    test::caseName<UnitFailureCase>);

TEST_F(MicrophoneSource, NoSelectableInputIsADeviceError)
{
    // With both microphones removed only the output is left, and config() must not take that as an
    // input.
    world->removeDevice(idOf(*world, kBuiltInUid));
    world->removeDevice(idOf(*world, kUsbUid));
    auto source = makeSource();
    try {
        source->config("");
        FAIL() << "config went on without a device";
    } catch (const DeviceError& e) {
        EXPECT_STREQ(e.what(), "No usable audio input device on this machine");
        EXPECT_EQ(e.code, 0);
    }
}

TEST_F(MicrophoneSource, StartBeforeConfigLogsAndStaysIdle)
{
    auto source = makeSource();
    source->start();
    world->runCycles(2);
    // The wrong call order is logged, but it is not sent to the error callback and does not end a
    // capture.
    EXPECT_EQ(logs.count("Mic start() before config()", spdlog::level::err), 1);
    EXPECT_TRUE(sink->packets().empty());
    EXPECT_TRUE(errors.codes().empty());
}

// --- packets --------------------------------------------------------------------------------------

TEST_F(MicrophoneSource, PacketsCarryTheDeviceAudioStampedWithHostTimeMinusInputLatency)
{
    auto source = makeSource();
    source->config(kBuiltInUid);
    source->start();
    world->runCycles(4);
    source->stop();

    const auto packets = sink->packets();
    ASSERT_EQ(packets.size(), 4u);
    // The host times are written on the IO thread, so the lock is taken even though the source has
    // been stopped.
    std::lock_guard lock(hostTimesMutex);
    ASSERT_EQ(hostTimes.size(), 4u);
    for (std::size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i].stream, 1);
        EXPECT_EQ(packets[i].bytes.size(), 512u * sizeof(float));
        EXPECT_TRUE(allEqual(packets[i].floats(), kBuiltInLevel));
        // Host times are in nanoseconds, and dividing by 100 gives 100-ns units. A cycle at host
        // time 1,000,000,000 is 10,000,000 units, and less the latency of 118,333 it is stamped
        // 9,881,667.
        EXPECT_EQ(packets[i].timestamp, static_cast<std::int64_t>(hostTimes[i] / 100) - kBuiltInLatency100ns);
        if (i > 0) {
            // Each cycle's stamp is its own first frame's time: 512 frames at 48 kHz apart.
            EXPECT_NEAR(static_cast<double>(hostTimes[i] - hostTimes[i - 1]), 512.0 / 48000.0 * 1e9, 1.0);
        }
    }
}

TEST_F(MicrophoneSource, AStampSmallerThanTheLatencyBecomesZeroAndAThrowingSinkLosesOnlyItsCycle)
{
    Source::Options options;
    // A fixed time of 1000 units is less than the latency: 1000 - 118333 would be negative, so the
    // stamp has to stop at 0.
    options.hostTimeToUnix100ns = [](hal::HostTime) { return std::uint64_t{1000}; };
    auto source = std::make_shared<Source>(*world, sink, options);
    source->config(kBuiltInUid);
    source->start();
    // The sink throws during two cycles and accepts the third. A single packet at the end shows
    // that the exception stayed within its cycle and that delivery went on.
    sink->setThrowOnPush(true);
    world->runCycles(2);
    sink->setThrowOnPush(false);
    world->runCycles(1);
    source->stop();

    const auto packets = sink->packets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].timestamp, 0);
}

TEST_F(MicrophoneSource, ALatencyChangeOfTheBoundDeviceMovesTheStamps)
{
    auto source = makeSource();
    source->config(kBuiltInUid);
    source->start();
    // 4800 more frames at 48 kHz are 100 ms, or 1,000,000 units of 100 ns. The total goes from 568
    // to 5368 frames, which is 11.83 ms to 111.83 ms, as in the log line.
    world->setDeviceLatency(idOf(*world, kBuiltInUid), 32 + 4800);
    // The new latency is taken over when the notification is handled, so this has to come before
    // the cycle whose stamp is checked.
    settle();
    world->runCycles(1);
    source->stop();

    EXPECT_EQ(logs.count("Mic latency compensation 11.83ms -> 111.83ms"), 1);
    const auto packets = sink->packets();
    ASSERT_EQ(packets.size(), 1u);
    std::lock_guard lock(hostTimesMutex);
    EXPECT_EQ(packets[0].timestamp, static_cast<std::int64_t>(hostTimes[0] / 100) - kBuiltInLatency100ns - 1'000'000);
    EXPECT_FALSE(logs.contains("Mic rebinding")) << "a latency change needs no rebind";
}

// --- following the default input ----------------------------------------------------------------

TEST_F(MicrophoneSource, AnEmptyUidFollowsTheDefaultInput)
{
    auto source = makeSource();
    EXPECT_EQ(source->config(""), AudioDescription::float32(48000, 1));
    EXPECT_TRUE(source->followsDefault());
    EXPECT_EQ(source->deviceUid(), kBuiltInUid);
    source->start();
    world->runCycles(2);
    EXPECT_TRUE(allEqual(floatsOfPackets(), kBuiltInLevel));

    world->setDefaultInput(idOf(*world, kUsbUid));
    settle();
    EXPECT_EQ(source->deviceUid(), kUsbUid);
    EXPECT_EQ(source->deviceName(), "USB Microphone");
    EXPECT_EQ(logs.count("Mic rebound to 'USB Microphone' after: default input changed"), 1);
    // Going from one channel to two changes the format, so the next stage must be told before it
    // receives stereo samples.
    EXPECT_EQ(sink->reconfiguredWith(), (MediaFormat{MediaFormat::kRawPcm, AudioDescription::float32(48000, 2)}));
    // Removes the mono packets of the built-in microphone, which would fail the stereo pattern
    // check below.
    sink->clear();
    world->runCycles(2);
    EXPECT_TRUE(isUsbStereo(floatsOfPackets()));
    EXPECT_TRUE(errors.codes().empty());
    source->stop();
}

// A UID that is not present at config() puts the source into the same mode as an empty UID for the
// whole capture. From then on the asked-for device has no special meaning, not even when it is
// plugged in later.
TEST_F(MicrophoneSource, AMissingChosenUidFallsBackToTheDefaultAndKeepsFollowingIt)
{
    auto source = makeSource();
    source->config("sim.unplugged-headset");
    EXPECT_TRUE(source->followsDefault());
    EXPECT_EQ(source->deviceUid(), kBuiltInUid);
    source->start();

    world->setDefaultInput(idOf(*world, kUsbUid));
    settle();
    EXPECT_EQ(source->deviceUid(), kUsbUid) << "the fall-back follows the default like an empty UID";
    EXPECT_TRUE(errors.codes().empty()) << "a default change never ends a fall-back capture";
    EXPECT_FALSE(logs.contains("is gone"));

    // The chosen device arriving later changes nothing: the source is not waiting for it.
    world->addDevice(DeviceSpec::input("Headset", "sim.unplugged-headset", 1));
    settle();
    EXPECT_EQ(source->deviceUid(), kUsbUid);
    EXPECT_EQ(logs.count("Mic rebinding"), 1);

    // Its default device unplugged: the next default is taken, still no end.
    world->removeDevice(idOf(*world, kUsbUid));
    settle();
    // The built-in microphone and the headset both remain, and the test leaves open which of them
    // becomes the default.
    EXPECT_NE(source->deviceUid(), kUsbUid);
    EXPECT_TRUE(errors.codes().empty());
    source->stop();
}

TEST_F(MicrophoneSource, AChosenDeviceIgnoresDefaultInputChanges)
{
    auto source = makeSource();
    source->config(kUsbUid);
    EXPECT_FALSE(source->followsDefault());
    source->start();
    // Makes the chosen device itself the default. Even so there is nothing to rebind, because the
    // binding came from the UID and not from the default.
    world->setDefaultInput(idOf(*world, kUsbUid));
    settle();
    EXPECT_FALSE(logs.contains("Mic rebinding"));
    source->stop();
}

// --- a vanished microphone ------------------------------------------------------------------------

TEST_F(MicrophoneSource, CombinedCaptureWaitsForTheChosenMicrophoneAndResumesWhenItIsBack)
{
    auto source = makeSource();
    source->config(kUsbUid);
    // Set before start(). It turns the loss of the microphone from the end of the take into a
    // wait, with no error reported.
    source->continueWithoutMic = true;
    source->start();
    world->runCycles(2);
    ASSERT_TRUE(isUsbStereo(floatsOfPackets()));

    world->removeDevice(idOf(*world, kUsbUid));
    settle();
    EXPECT_EQ(logs.count("Mic 'USB Microphone' is gone (bound device is no longer alive); the take continues with "
                         "the system audio and the mic resumes if it comes back",
                         spdlog::level::warn),
              1);
    EXPECT_TRUE(source->waitingForDevice());
    EXPECT_TRUE(errors.codes().empty());
    // While it waits the source holds no unit, so the later return has to build a new one.
    EXPECT_EQ(world->liveInputUnits(), 0u);

    // Another device arriving is not the chosen one.
    world->addDevice(DeviceSpec::input("Webcam", "sim.webcam", 1));
    settle();
    EXPECT_TRUE(source->waitingForDevice());

    // The device comes back with the same UID, and that is what the source goes by; the webcam
    // above did not match.
    world->addDevice(usbMic());
    settle();
    EXPECT_EQ(logs.count("Mic rebinding: the chosen microphone is back"), 1);
    EXPECT_EQ(logs.count("Mic rebound to 'USB Microphone' after: the chosen microphone is back"), 1);
    EXPECT_FALSE(source->waitingForDevice());
    sink->clear();
    world->runCycles(2);
    EXPECT_TRUE(isUsbStereo(floatsOfPackets()));
    EXPECT_TRUE(errors.codes().empty());
    EXPECT_FALSE(sink->reconfiguredWith().has_value()) << "the same format needs no reconfiguration";
    source->stop();
    // Losing and regaining the device adds and removes listeners several times. An equal count
    // shows that none was forgotten on the way.
    EXPECT_EQ(world->liveListeners(), listenersBefore);
}

// Without continueWithoutMic a lost microphone ends the take. The source stays in that state: the
// return of the device and later default changes lead neither to a second report nor to a new
// unit.
TEST_F(MicrophoneSource, MicrophoneOnlyCaptureReports514Once)
{
    auto source = makeSource();
    source->config(kUsbUid);
    source->start();

    world->removeDevice(idOf(*world, kUsbUid));
    settle();
    EXPECT_EQ(errors.codes(), std::vector<int>{MediaFilterError::kMicrophoneGone});
    EXPECT_EQ(logs.count("Mic 'USB Microphone' is gone (bound device is no longer alive); stopping the take",
                         spdlog::level::warn),
              1);

    // Nothing more: it came back, the default changed, its old default went.
    world->addDevice(usbMic());
    world->setDefaultInput(idOf(*world, kUsbUid));
    world->removeDevice(idOf(*world, kBuiltInUid));
    settle();
    EXPECT_EQ(errors.codes().size(), 1u);
    EXPECT_EQ(world->liveInputUnits(), 0u);
    source->stop();
    EXPECT_EQ(world->liveListeners(), listenersBefore);
}

TEST_F(MicrophoneSource, MicrophoneOnlyCaptureReports514FromItsOwnRebindThread)
{
    auto source = makeSource(true);
    source->config(kUsbUid);
    source->start();
    world->removeDevice(idOf(*world, kUsbUid));
    // No manual queue is used here, so the test waits for the report itself instead of calling
    // settle().
    EXPECT_EQ(errors.waitForFirst(), MediaFilterError::kMicrophoneGone);
    // The report is sent from within the rebind, so this waits for the rebind to finish before the
    // codes are counted and the source is stopped.
    source->waitForRebind();
    world->drainNotifications();
    EXPECT_EQ(errors.codes().size(), 1u);
    source->stop();
}

TEST_F(MicrophoneSource, ASecondRebindRequestWhileOneIsPendingIsIgnored)
{
    auto source = makeSource();
    source->config(kUsbUid);
    source->start();
    const ObjectId usb = idOf(*world, kUsbUid);
    // Two properties change before any notification is delivered, and both ask for a rebind. Only
    // one may be queued; it reads the device when it runs and so picks up both changes, 44100 Hz
    // and one channel, in one go.
    world->setInputStreams(usb, {1});
    world->setDeviceSampleRate(usb, 44100.0);
    world->drainNotifications();
    EXPECT_EQ(rebinds.pendingCount(), 1u);
    EXPECT_EQ(logs.count("Mic rebinding"), 1);

    settle();
    EXPECT_EQ(logs.count("Mic format changed 48000Hz 2ch -> 44100Hz 1ch"), 1);
    EXPECT_EQ(sink->reconfiguredWith(), (MediaFormat{MediaFormat::kRawPcm, AudioDescription::float32(44100, 1)}));
    sink->clear();
    world->runCycles(1);
    // One cycle of 512 mono frames, 2048 bytes; the old stereo format would give 4096.
    EXPECT_EQ(sink->totalBytes(), 512u * sizeof(float));
    source->stop();
}

struct RefusedFormatCase {
    const char* why;
    bool continueWithoutMic;
    std::vector<int> reported;
    // Whether the source is to be left waiting for a device change instead of having ended.
    bool waiting;
};

class MicrophoneRefusedFormat : public MicrophoneSource, public testing::WithParamInterface<RefusedFormatCase> {};

TEST_P(MicrophoneRefusedFormat, ANewFormatTheNextStageRefusesEndsOrWaits)
{
    const RefusedFormatCase& c = GetParam();
    auto source = makeSource();
    source->config(kBuiltInUid);
    source->continueWithoutMic = c.continueWithoutMic;
    source->start();
    // Set after start(), so the first format is already in use and only the new one is refused.
    // The change from one channel to two then forces a reconfiguration that the sink turns down.
    sink->setAcceptFormats(false);
    world->setInputStreams(idOf(*world, kBuiltInUid), {2});
    settle();

    EXPECT_EQ(logs.count("Mic could not rebind after device format changed: the stage after the mic cannot take the "
                         "new format",
                         spdlog::level::err),
              1)
        << c.why;
    EXPECT_EQ(errors.codes(), c.reported) << c.why;
    EXPECT_EQ(source->waitingForDevice(), c.waiting) << c.why;
    // The old unit must not go on running with a format the next stage has not accepted, and this
    // holds for ending and for waiting.
    EXPECT_EQ(world->liveInputUnits(), 0u) << c.why;
    source->stop();
    EXPECT_EQ(world->liveListeners(), listenersBefore) << c.why;
}

INSTANTIATE_TEST_SUITE_P(
    Captures, MicrophoneRefusedFormat,
    testing::Values(RefusedFormatCase{"microphone only ends with 514", false, {MediaFilterError::kMicrophoneGone}, false},
                    RefusedFormatCase{"combined waits for the device", true, {}, true}),
    test::caseName<RefusedFormatCase>);

// --- start and stop -------------------------------------------------------------------------------

TEST_F(MicrophoneSource, AUnitThatWillNotStartReports2InAMicrophoneOnlyCapture)
{
    auto source = makeSource();
    source->config(kUsbUid);
    // Armed after config(), so the unit is built normally and only its start fails. In a
    // microphone-only capture that is reported at once, with a different code from a vanished
    // device.
    world->failCall(SimCall::inputUnitStart, Status::unspecified);
    source->start();
    EXPECT_EQ(errors.codes(), std::vector<int>{MediaFilterError::kSourceFailed});
    EXPECT_EQ(logs.count("AudioOutputUnitStart failed for the microphone", spdlog::level::err), 1);
    source->stop();
}

TEST_F(MicrophoneSource, AUnitThatWillNotStartWaitsForDeviceChangesInACombinedCapture)
{
    auto source = makeSource();
    source->config(kUsbUid);
    source->continueWithoutMic = true;
    // Only one start fails, so the next attempt can succeed.
    world->failCall(SimCall::inputUnitStart, Status::unspecified, {}, 1);
    source->start();
    EXPECT_TRUE(errors.codes().empty());
    EXPECT_TRUE(source->waitingForDevice());

    // The chosen microphone was present all the time. A change in the device list is enough to
    // make the source try again, even if the device that arrived is a different one.
    world->addDevice(DeviceSpec::input("Webcam", "sim.webcam", 1));
    settle();
    EXPECT_FALSE(source->waitingForDevice());
    world->runCycles(1);
    EXPECT_TRUE(isUsbStereo(floatsOfPackets()));
    source->stop();
}

TEST_F(MicrophoneSource, StopRemovesEveryListenerSoNoRebindStartsAfterIt)
{
    auto source = makeSource();
    source->config("");
    source->start();
    // Shows that start() really registered listeners; without it the equality after stop() would
    // also hold for a source that never listens.
    EXPECT_GT(world->liveListeners(), listenersBefore);
    source->stop();
    EXPECT_EQ(world->liveListeners(), listenersBefore);

    world->setDefaultInput(idOf(*world, kUsbUid));
    settle();
    EXPECT_FALSE(logs.contains("Mic rebinding"));
    EXPECT_EQ(source->deviceUid(), kBuiltInUid);
}

TEST_F(MicrophoneSource, ARebindQueuedBeforeStopDoesNothingAfterIt)
{
    auto source = makeSource();
    source->config("");
    source->start();
    // The rebind is queued but not yet run when stop() is called. settle() then runs it on a
    // stopped source, where it has to leave the device as it was and register no listener again.
    world->setDefaultInput(idOf(*world, kUsbUid));
    world->drainNotifications();
    ASSERT_EQ(rebinds.pendingCount(), 1u);

    source->stop();
    settle();
    EXPECT_FALSE(logs.contains("Mic rebound"));
    EXPECT_EQ(world->liveListeners(), listenersBefore);
    EXPECT_EQ(source->deviceUid(), kBuiltInUid);
}

// stop() is not final: a second start() needs no new config() and has to put back the listeners
// that stop() took away.
TEST_F(MicrophoneSource, StartAfterStopListensAgain)
{
    auto source = makeSource();
    source->config("");
    source->start();
    source->stop();
    source->start();
    world->setDefaultInput(idOf(*world, kUsbUid));
    settle();
    EXPECT_EQ(source->deviceUid(), kUsbUid);
    source->stop();
}

TEST_F(MicrophoneSource, AReportGoesToTheCallbackInstalledAtThatTime)
{
    auto source = makeSource(true);
    source->config(kUsbUid);
    source->start();
    std::atomic<int> reports{0};
    std::atomic<bool> replacing{true};
    // Replaces the callback from makeSource(), so that the report goes to the counter and not to
    // errors.
    source->setErrorCallback([&reports](IMediaFilter*, const MediaFilterError&) { reports.fetch_add(1); });
    // The pipeline replaces and detaches callbacks from its own thread while the rebind reports.
    std::thread pipeline([&] {
        while (replacing.load()) {
            // Each replacement adds to the same counter, so it does not matter which one is
            // installed when the report comes. A lost report would leave 0, a doubled one 2.
            source->setErrorCallback([&reports](IMediaFilter*, const MediaFilterError&) { reports.fetch_add(1); });
        }
    });
    world->removeDevice(idOf(*world, kUsbUid));
    world->drainNotifications();
    // The replacing thread is stopped only after the rebind has finished, so the report is made
    // while callbacks are still being exchanged.
    source->waitForRebind();
    replacing.store(false);
    pipeline.join();
    EXPECT_EQ(reports.load(), 1);

    // The callback refers to reports, which is declared after the source and so destroyed before
    // it. It is detached here to keep it from being called with a dangling reference.
    source->setErrorCallback({});
    source->stop();
}

TEST_F(MicrophoneSource, DestroyingARunningSourceLeavesNothingBehind)
{
    {
        // Leaving the scope drops the last reference without a call to stop(), so the destructor
        // has to release the unit and the listeners itself.
        auto source = makeSource();
        source->config(kUsbUid);
        source->start();
        world->runCycles(1);
    }
    EXPECT_EQ(world->liveInputUnits(), 0u);
    EXPECT_EQ(world->liveListeners(), listenersBefore);
}

} // namespace
} // namespace quavermint
