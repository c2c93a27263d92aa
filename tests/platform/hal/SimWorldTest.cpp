/*
 * Checks that a simulated audio system behaves as its clients rely on: what taps hear, how
 * properties read, when listeners and IO callbacks run or stop, and which status a refused call
 * gives. A test typically builds a world, attaches a recording, listener or callback, then moves
 * simulated time itself with runCycles or advance, so the expected levels follow from the signals
 * and channel numbers it chose. Cycles here are 512 frames, at 48 kHz unless a device sets another
 * rate. Property changes arrive as notifications, so tests wait with drainNotifications or a
 * future before they compare. Each test builds its own world and shares no state with the others.
 */
#include "platform/hal/sim/SimWorld.h"
#include "support/SimTapRecording.h"
#include "support/SimWorldBuilder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace quavermint::hal::sim {
namespace {

using test::SimTapRecording;
using test::SimWorldBuilder;

constexpr float kTolerance = 1e-5f;

// Makes a process that is already playing. The channels are zero-based channels of the output
// device, by default its first pair, and an empty device list means the process plays to the
// default output.
ProcessSpec player(std::int32_t pid, const char* bundleId, Signal signal, std::vector<std::uint32_t> channels = {0, 1},
                   std::vector<ObjectId> devices = {})
{
    ProcessSpec spec;
    spec.pid = pid;
    spec.bundleId = bundleId;
    spec.playing = true;
    spec.signal = std::move(signal);
    spec.channels = std::move(channels);
    spec.outputDevices = std::move(devices);
    return spec;
}

TEST(SimWorldTaps, GlobalTapMinusAnExcludedProcessHearsOnlyTheOthers)
{
    auto world = SimWorldBuilder()
                     .output("Speakers", "sim.speakers")
                     .process(player(501, "com.spotify.client", Signal::constant(0.125f)))
                     .process(player(502, "com.google.chrome", Signal::constant(0.25f)))
                     .build();
    const ObjectId chrome = world->processObjectOf(502);

    // The recording has to exist before the cycles run: the count below expects it to have caught
    // all four.
    SimTapRecording recording(*world, TapDescription::stereoGlobalExcluding({chrome}));
    world->runCycles(4);

    ASSERT_EQ(recording.cycles(), 4u);
    // Four cycles of 512 frames with two interleaved channels make 4096 samples. Without this
    // check an empty recording would pass the loop below, which then compares nothing.
    ASSERT_EQ(recording.samples().size(), 4u * 512 * 2);
    for (float sample : recording.samples()) {
        ASSERT_NEAR(sample, 0.125f, kTolerance) << "only Spotify may be heard";
    }
}

TEST(SimWorldTaps, GlobalTapWithoutExclusionsHearsTheMixOfEveryPlayer)
{
    auto world = SimWorldBuilder()
                     .output("Speakers", "sim.speakers")
                     .process(player(501, "com.spotify.client", Signal::constant(0.125f)))
                     .process(player(502, "com.google.chrome", Signal::constant(0.25f)))
                     .process(503, "org.videolan.vlc", /*playing=*/false, Signal::constant(0.5f))
                     .build();

    SimTapRecording recording(*world, TapDescription::stereoGlobalExcluding({}));
    world->runCycles(1);

    // The two playing processes add up: 0.125 + 0.25 = 0.375. Had the idle process been mixed in
    // as well, the peak would be 0.875.
    EXPECT_NEAR(recording.peak(0), 0.375f, kTolerance) << "silent VLC adds nothing";
    EXPECT_NEAR(recording.peak(1), 0.375f, kTolerance);
}

TEST(SimWorldTaps, TapRefusedPermissionHearsZerosButIsCreated)
{
    auto world = SimWorldBuilder()
                     .output("Speakers", "sim.speakers")
                     .process(501, "com.spotify.client")
                     .captureAllowed(false)
                     .build();

    SimTapRecording recording(*world, TapDescription::stereoGlobalExcluding({}));
    world->runCycles(3);

    // The cycle count tells a refused tap from a dead one: callbacks keep coming and only their
    // content is zero, so a client cannot detect the refusal from a status or from missing cycles.
    EXPECT_EQ(recording.cycles(), 3u);
    EXPECT_EQ(recording.peak(), 0.0f);
}

TEST(SimWorldTaps, DeafTapHearsZerosWhileAnotherTapHearsTheAudio)
{
    auto world = SimWorldBuilder().output("Speakers", "sim.speakers").process(501, "com.spotify.client").build();
    SimTapRecording deaf(*world, TapDescription::stereoGlobalExcluding({}));
    SimTapRecording healthy(*world, TapDescription::stereoGlobalExcluding({}));
    // Deafness belongs to the tap object, not to the device that delivers it, so the second tap
    // with the same description is unaffected.
    world->setTapDeaf(deaf.tap(), true);

    world->runCycles(2, deaf.device());

    EXPECT_EQ(deaf.peak(), 0.0f);
    // The process was added without a signal of its own, so 0.25 is the level of the default one.
    // A nonzero peak also shows that cycles reached this recording although the run was counted on
    // the other device.
    EXPECT_NEAR(healthy.peak(), 0.25f, 1e-3f);
}

// One row of the mixdown table. The expected peak is the constant times 2 / deviceChannels: 0.6 *
// 2 / 6 = 0.2 and 0.6 * 2 / 8 = 0.15, while two channels give a factor of 1.
struct MixdownCase {
    const char* why;
    std::uint32_t deviceChannels;
    float expectedPeak; // of a 0.6 constant on the device's first pair
};

class StereoMixdown : public testing::TestWithParam<MixdownCase> {};

// The process plays on the first pair alone, so the other channels of the device are silent and
// still make the result quieter: the divisor is the number of channels the device has, not the
// number in use.
TEST_P(StereoMixdown, MultichannelOutputComesOutHalfTheChannelsQuieter)
{
    const MixdownCase& c = GetParam();
    auto world = SimWorldBuilder()
                     .output("Interface", "sim.interface", c.deviceChannels)
                     .process(player(501, "com.apple.music", Signal::constant(0.6f)))
                     .build();

    SimTapRecording recording(*world, TapDescription::stereoGlobalExcluding({}));
    world->runCycles(1);

    EXPECT_NEAR(recording.peak(0), c.expectedPeak, kTolerance) << c.why;
    EXPECT_NEAR(recording.peak(1), c.expectedPeak, kTolerance) << c.why;
}

INSTANTIATE_TEST_SUITE_P(Cases, StereoMixdown, testing::Values(
    MixdownCase{"stereo output: unchanged", 2, 0.6f},
    MixdownCase{"6 channels: three times quieter", 6, 0.2f},
    MixdownCase{"8 channels: four times quieter", 8, 0.15f}));

// One channel is a case of its own. The 2 / channels factor of the multichannel mix would double
// 0.5 to 1.0; here the single channel is copied to both sides at its own level.
TEST(SimWorldTaps, MonoOutputFeedsBothSidesOfTheStereoMix)
{
    auto world = SimWorldBuilder()
                     .output("Mono speaker", "sim.mono", 1)
                     .process(player(501, "com.apple.music", Signal::constant(0.5f), {0}))
                     .build();
    SimTapRecording recording(*world, TapDescription::stereoGlobalExcluding({}));
    world->runCycles(1);
    EXPECT_NEAR(recording.peak(0), 0.5f, kTolerance);
    EXPECT_NEAR(recording.peak(1), 0.5f, kTolerance);
}

TEST(SimWorldTaps, DeviceStreamTapHearsThatStreamsChannelsExactly)
{
    DeviceSpec spec = DeviceSpec::output("Surround", "sim.surround");
    spec.outputStreams = {2, 6}; // channels 0-1 and 2-7
    auto world = SimWorldBuilder()
                     .device(spec, true)
                     .process(player(501, "com.apple.music", Signal::perChannel({0.25f, 0.5f}), {4, 5}))
                     .build();

    // The last argument is the zero-based index of the stream, so 1 picks the six-channel one. Its
    // channels are renumbered from 0, which takes 2 off the device's numbers.
    SimTapRecording recording(*world, TapDescription::deviceStreamExcluding({}, "sim.surround", 1));
    world->runCycles(1);

    // The format follows the tapped stream: neither the device's eight channels nor a stereo pair.
    // The levels below come through unscaled too, unlike in the stereo mixes.
    ASSERT_EQ(recording.format().channels, 6u);
    const std::vector<float> expected{0.0f, 0.0f, 0.25f, 0.5f, 0.0f, 0.0f}; // device channels 4, 5 = stream channels 2, 3
    for (std::uint32_t channel = 0; channel < 6; ++channel) {
        EXPECT_NEAR(recording.peak(static_cast<int>(channel)), expected[channel], kTolerance) << "channel " << channel;
    }
}

TEST(SimWorldTaps, ProcessTapsHearOnlyTheirProcessesWhereverTheyPlay)
{
    auto world = SimWorldBuilder()
                     .output("Speakers", "sim.speakers")
                     .output("Headphones", "sim.headphones")
                     .build();
    // The headphones' id is known only once the world is built, so the processes that depend on it
    // are added afterwards and not through the builder.
    ObjectId phones = kNoObject;
    ASSERT_EQ(world->translateUidToDevice("sim.headphones", phones), Status::ok);
    const ObjectId music = world->addProcess(player(501, "com.apple.music", Signal::constant(0.5f), {0, 1}, {phones}));
    // A second player at another level shows any leak: if the mixdown took it in, its peak would
    // be 0.75 and not 0.5.
    world->addProcess(player(502, "com.google.chrome", Signal::constant(0.25f)));

    SimTapRecording mixdown(*world, TapDescription::stereoMixdownOfProcesses({music}));
    SimTapRecording onSpeakers(*world, TapDescription::deviceStreamOfProcesses({music}, "sim.speakers", 0));
    world->runCycles(1, mixdown.device());

    EXPECT_NEAR(mixdown.peak(), 0.5f, kTolerance) << "Music plays on the headphones; the mixdown follows it";
    EXPECT_EQ(onSpeakers.peak(), 0.0f) << "Music does not play on the speakers";
}

// Sound from an output queue counts as played by the calling process. Two taps that differ only in
// excluding selfProcess show this: one hears the queue and the other hears zeros.
TEST(SimWorldTaps, OutputQueueIsHeardAsThisProcessAndStallsWithTheOutput)
{
    auto world = SimWorldBuilder().output("Speakers", "sim.speakers").build();
    SimTapRecording all(*world, TapDescription::stereoGlobalExcluding({}));
    SimTapRecording allButUs(*world, TapDescription::stereoGlobalExcluding({world->selfProcess()}));

    std::unique_ptr<IOutputQueue> queue;
    ASSERT_EQ(world->createOutputQueue(StreamFormat::float32(44100, 2), queue), Status::ok);
    // One second of stereo sound, far more than the 20 cycles of this test can use, so the queue
    // cannot run dry and a position that stands still can be blamed on the stall alone.
    ASSERT_EQ(queue->enqueue(std::vector<float>(44100 * 2, 0.01f)), Status::ok);
    ASSERT_EQ(queue->start(), Status::ok);
    world->runCycles(10, all.device());

    EXPECT_NEAR(all.peak(), 0.01f, kTolerance);
    EXPECT_EQ(allButUs.peak(), 0.0f);
    double played = 0;
    ASSERT_EQ(queue->currentSampleTime(played), Status::ok);
    // The position counts frames at the queue's own rate, not the device's: 10 * 512 = 5120 frames
    // at 48 kHz last as long as 4704 frames at 44.1 kHz. Two frames of slack allow for rounding.
    EXPECT_NEAR(played, 10 * 512 * 44100.0 / 48000.0, 2.0);

    ObjectId speakers = kNoObject;
    world->translateUidToDevice("sim.speakers", speakers);
    world->setDeviceStalled(speakers, true);
    // The run is counted on the recording's device, which is not the stalled one. With the output
    // running, the position would come to about 9408.
    world->runCycles(10, all.device());
    double later = 0;
    ASSERT_EQ(queue->currentSampleTime(later), Status::ok);
    // Compared exactly, because a stalled output must not move the position even by a fraction of
    // a frame.
    EXPECT_EQ(later, played) << "a stalled output plays nothing";

    ASSERT_EQ(queue->stop(), Status::ok);
    // A stopped queue has no position to report, so the read fails rather than giving the last
    // one.
    EXPECT_EQ(queue->currentSampleTime(later), Status::notRunning);
}

// --- properties -------------------------------------------------------------------------------

TEST(SimWorldProperties, AbsentIsNotZero)
{
    DeviceSpec visible = DeviceSpec::output("Visible", "sim.visible");
    // Setting the flag to 0 gives the device the property with value 0. A device whose spec leaves
    // it unset lacks the property, and the test keeps these two cases apart.
    visible.hidden = 0u;
    auto world = SimWorldBuilder().device(visible, true).output("No flag", "sim.noflag").build();
    ObjectId withFlag = kNoObject;
    ObjectId withoutFlag = kNoObject;
    world->translateUidToDevice("sim.visible", withFlag);
    world->translateUidToDevice("sim.noflag", withoutFlag);

    // An arbitrary nonzero start value. Had it been 0, a failed read that wrote zero could not be
    // told from one that wrote nothing.
    std::uint32_t hidden = 77;
    EXPECT_EQ(world->getUInt32(withoutFlag, globalAddress(Selector::isHidden), hidden), Status::unknownProperty);
    EXPECT_EQ(hidden, 77u) << "a failed read leaves the variable alone";
    EXPECT_FALSE(world->hasProperty(withoutFlag, globalAddress(Selector::isHidden)));
    EXPECT_EQ(world->getUInt32(withFlag, globalAddress(Selector::isHidden), hidden), Status::ok);
    EXPECT_EQ(hidden, 0u);

    std::string text;
    // The property exists here but holds an integer, so reading it as a string is an error of
    // size, not of an unknown property.
    EXPECT_EQ(world->getString(withFlag, globalAddress(Selector::isHidden), text), Status::badPropertySize);
    // No object has the id 999. That is reported as a bad object, whichever property is asked for.
    EXPECT_EQ(world->getUInt32(999, globalAddress(Selector::isHidden), hidden), Status::badObject);
    BufferLayout layout;
    // An output device still has the stream configuration in its input scope. The read succeeds
    // with no buffers, so callers must look at the layout and not only at the status.
    EXPECT_EQ(world->getBufferLayout(withFlag, inputAddress(Selector::streamConfiguration), layout), Status::ok);
    EXPECT_TRUE(layout.channelsPerBuffer.empty()) << "no input streams reads as an empty layout";
}

TEST(SimWorldProperties, SystemObjectTranslatesPidsAndListsDevicesInOrder)
{
    auto world = SimWorldBuilder()
                     .output("Speakers", "sim.speakers")
                     .input("Mic", "sim.mic")
                     .process(501, "com.spotify.client")
                     .build();
    ObjectList devices;
    ASSERT_EQ(world->getObjectList(kSystemObject, globalAddress(Selector::devices), devices), Status::ok);
    ASSERT_EQ(devices.size(), 2u);
    std::uint32_t defaultInput = 0;
    ASSERT_EQ(world->getUInt32(kSystemObject, globalAddress(Selector::defaultInputDevice), defaultInput), Status::ok);
    // Devices are listed in the order they were added, so index 0 is the output and index 1 the
    // input, which the lines below rely on.
    EXPECT_EQ(defaultInput, devices[1]);

    ObjectId spotify = kNoObject;
    ASSERT_EQ(world->translatePidToProcessObject(501, spotify), Status::ok);
    EXPECT_EQ(spotify, world->processObjectOf(501));
    // Starts at a value other than kNoObject, so the check proves that the call wrote its result
    // and did not just leave the variable as it was.
    ObjectId nobody = 42;
    ASSERT_EQ(world->translatePidToProcessObject(9999, nobody), Status::ok);
    EXPECT_EQ(nobody, kNoObject) << "a pid that is no client translates to none, not to an error";
    std::string bundle;
    ASSERT_EQ(world->getString(spotify, globalAddress(Selector::processBundleId), bundle), Status::ok);
    EXPECT_EQ(bundle, "com.spotify.client");
    ObjectList outputs;
    ASSERT_EQ(world->getObjectList(spotify, outputAddress(Selector::processDevices), outputs), Status::ok);
    EXPECT_EQ(outputs, ObjectList{devices[0]}) << "a process without devices plays to the default output";
}

TEST(SimWorldProperties, AggregateOverTapsDeliversInItsInputScope)
{
    DeviceSpec spec = DeviceSpec::output("Surround", "sim.surround", 6);
    // Differs from the 48 kHz seen elsewhere, so the rate checks below pass only if the aggregate
    // takes its rate from the tapped device.
    spec.sampleRate = 44100;
    auto world = SimWorldBuilder().device(spec, true).build();
    SimTapRecording recording(*world, TapDescription::deviceStreamExcluding({}, "sim.surround", 0));

    BufferLayout input;
    BufferLayout output;
    StreamFormat format;
    double rate = 0;
    ASSERT_EQ(world->getBufferLayout(recording.device(), inputAddress(Selector::streamConfiguration), input), Status::ok);
    ASSERT_EQ(world->getBufferLayout(recording.device(), outputAddress(Selector::streamConfiguration), output), Status::ok);
    ASSERT_EQ(world->getStreamFormat(recording.device(), inputAddress(Selector::streamFormat), format), Status::ok);
    ASSERT_EQ(world->getFloat64(recording.device(), globalAddress(Selector::nominalSampleRate), rate), Status::ok);
    // What a tap hears is input for its reader. The six channels of the output stream therefore
    // appear as one interleaved buffer in the aggregate's input scope, and its output scope stays
    // empty.
    EXPECT_EQ(input.channelsPerBuffer, std::vector<std::uint32_t>{6});
    EXPECT_TRUE(output.channelsPerBuffer.empty());
    EXPECT_EQ(format, StreamFormat::float32(44100, 6));
    EXPECT_EQ(rate, 44100.0);
    std::uint32_t classId = 0;
    world->getUInt32(recording.device(), globalAddress(Selector::objectClass), classId);
    EXPECT_EQ(classId, static_cast<std::uint32_t>(ClassId::aggregateDevice));

    // The aggregate lets its nominal rate be changed, and the new value reads back. The device it
    // taps refuses the same call with illegalOperation, so a caller cannot assume that a readable
    // rate can also be set.
    EXPECT_EQ(world->setFloat64(recording.device(), globalAddress(Selector::nominalSampleRate), 48000.0), Status::ok);
    world->getFloat64(recording.device(), globalAddress(Selector::nominalSampleRate), rate);
    EXPECT_EQ(rate, 48000.0);
    ObjectId speakers = kNoObject;
    world->translateUidToDevice("sim.surround", speakers);
    EXPECT_EQ(world->setFloat64(speakers, globalAddress(Selector::nominalSampleRate), 48000.0), Status::illegalOperation);
}

// --- listeners --------------------------------------------------------------------------------

TEST(SimWorldListeners, HotPlugAnnouncesAliveThenTheDeviceList)
{
    auto world = SimWorldBuilder().output("Speakers", "sim.speakers").build();
    // Guards seen, so that the callbacks may come on another thread than the one that reads the
    // list.
    std::mutex mutex;
    std::vector<std::pair<ObjectId, Selector>> seen;
    auto record = [&](ObjectId object, std::span<const PropertyAddress> changed) {
        std::lock_guard lock(mutex);
        for (const PropertyAddress& address : changed) {
            seen.emplace_back(object, address.selector);
        }
    };
    const PropertyAddress devices = globalAddress(Selector::devices);
    ListenerId systemListener = kNoListener;
    // Registered before the device is added, so that the addition itself is the first entry
    // recorded.
    ASSERT_EQ(world->addPropertyListener(kSystemObject, std::span(&devices, 1), record, systemListener), Status::ok);
    const ObjectId usb = world->addDevice(DeviceSpec::input("USB Mic", "sim.usb"));
    const PropertyAddress alive = globalAddress(Selector::isAlive);
    ListenerId deviceListener = kNoListener;
    // This listener needs the new device's id, so it can only follow addDevice, and it must
    // precede removeDevice to hear the device go.
    ASSERT_EQ(world->addPropertyListener(usb, std::span(&alive, 1), record, deviceListener), Status::ok);
    world->removeDevice(usb);
    // Waits until what was announced has been delivered. Comparing earlier could find the list
    // half filled.
    world->drainNotifications();

    // Held to the end of the test, across the removals below. Removing a listener waits for its
    // running call, and such a call would wait for this lock, so the drain above has to come
    // first.
    std::lock_guard lock(mutex);
    // The first entry comes from plugging in. Unplugging gives the other two in a fixed order: the
    // device reports its own end before the system reports a new device list.
    const std::vector<std::pair<ObjectId, Selector>> expected{
        {kSystemObject, Selector::devices}, {usb, Selector::isAlive}, {kSystemObject, Selector::devices}};
    EXPECT_EQ(seen, expected);
    std::uint32_t value = 0;
    EXPECT_EQ(world->getUInt32(usb, alive, value), Status::badObject) << "an unplugged device is gone";
    // A listener outlives the object it was registered on. Its id still has to be removed after
    // the device is gone, or it would stay in the count below.
    world->removePropertyListener(systemListener);
    world->removePropertyListener(deviceListener);
    EXPECT_EQ(world->liveListeners(), 0u);
}

TEST(SimWorldListeners, OneListenerForSeveralAddressesGetsOnlyWhatChanged)
{
    auto world = SimWorldBuilder().output("Speakers", "sim.speakers", 8).build();
    ObjectId speakers = kNoObject;
    world->translateUidToDevice("sim.speakers", speakers);
    const PropertyAddress addresses[] = {outputAddress(Selector::preferredChannelsForStereo),
                                         outputAddress(Selector::streamConfiguration)};
    // A promise can be set only once, so a second call of the listener would throw instead of
    // passing unnoticed.
    std::promise<std::vector<PropertyAddress>> got;
    ListenerId id = kNoListener;
    ASSERT_EQ(world->addPropertyListener(speakers, addresses,
                                         [&](ObjectId, std::span<const PropertyAddress> changed) {
                                             got.set_value({changed.begin(), changed.end()});
                                         },
                                         id),
              Status::ok);
    world->setPreferredStereo(speakers, StereoPair{3, 4});
    // Blocks until the listener has been called, which makes a drain unnecessary here.
    const auto changed = got.get_future().get();
    // The listener refers to the promise on this stack frame. Removing it waits for a call that is
    // still returning from set_value, so no call can touch the promise after the test ends.
    world->removePropertyListener(id);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0], outputAddress(Selector::preferredChannelsForStereo));
}

// A queue listener has two parts: a poster, which receives each call as a piece of work, and the
// listener proper, which runs only when somebody executes that work. The test plays the queue by
// hand to see both halves separately.
TEST(SimWorldListeners, QueueListenerRunsOnItsPoster)
{
    auto world = SimWorldBuilder().output("Speakers", "sim.speakers").build();
    std::vector<std::function<void()>> posted; // a hand-run queue
    std::mutex mutex;
    // A plain int is enough: the counter changes only inside the posted work, and the test runs
    // that on its own thread. The list of posted work does need the mutex, because the poster is
    // called from the notification side.
    int calls = 0;
    const PropertyAddress address = globalAddress(Selector::defaultOutputDevice);
    ListenerId id = kNoListener;
    ASSERT_EQ(world->addQueuePropertyListener(
                  kSystemObject, std::span(&address, 1),
                  [&](std::function<void()> work) {
                      std::lock_guard lock(mutex);
                      posted.push_back(std::move(work));
                  },
                  [&](ObjectId, std::span<const PropertyAddress>) { ++calls; }, id),
              Status::ok);
    world->setDefaultOutput(kNoObject);
    world->drainNotifications();
    EXPECT_EQ(calls, 0) << "nothing runs until the queue runs it";
    std::vector<std::function<void()>> work;
    {
        std::lock_guard lock(mutex);
        work.swap(posted);
    }
    ASSERT_EQ(work.size(), 1u);
    work[0]();
    EXPECT_EQ(calls, 1);

    // Any value other than the kNoObject set above will do: the property has to change again so
    // that a second call is posted.
    world->setDefaultOutput(kNoObject + 2);
    world->drainNotifications();
    // The order is the point of the test: the work is already in the queue when the listener is
    // removed, and it is run only afterwards.
    world->removePropertyListener(id);
    {
        std::lock_guard lock(mutex);
        // The work that has already run moves to posted and the new piece comes out, so the size
        // is 1 again and work[0] is the second call.
        work.swap(posted);
    }
    ASSERT_EQ(work.size(), 1u);
    // The posted work still exists and can be executed, but it has to notice the removal and leave
    // the listener uncalled.
    work[0]();
    EXPECT_EQ(calls, 1) << "a call queued before the removal does not run after it";
}

// Removal is synchronous: after removePropertyListener returns, the listener is not running and
// never runs again, while another thread keeps the notifications coming.
TEST(SimWorldListeners, RemovalIsSynchronousUnderConcurrentNotifications)
{
    auto world = SimWorldBuilder().output("Speakers", "sim.speakers").build();
    ObjectId speakers = kNoObject;
    world->translateUidToDevice("sim.speakers", speakers);
    std::atomic<bool> stop{false};
    std::thread renamer([&] {
        for (int i = 0; !stop.load(); ++i) {
            // The number makes every name a new one, so each pass is a real change and keeps
            // notifications flowing.
            world->renameDevice(speakers, "Speakers " + std::to_string(i));
        }
    });

    const PropertyAddress address = globalAddress(Selector::name);
    int violations = 0;
    for (int round = 0; round < 200; ++round) {
        // The counters are shared with the callback by value, not by reference. A call that
        // wrongly came after its round had ended would still find them alive and be counted,
        // rather than write to a dead stack frame.
        auto inside = std::make_shared<std::atomic<int>>(0);
        auto removed = std::make_shared<std::atomic<bool>>(false);
        auto lateCalls = std::make_shared<std::atomic<int>>(0);
        ListenerId id = kNoListener;
        ASSERT_EQ(world->addPropertyListener(speakers, std::span(&address, 1),
                                             [inside, removed, lateCalls](ObjectId, std::span<const PropertyAddress>) {
                                                 inside->fetch_add(1);
                                                 if (removed->load()) {
                                                     lateCalls->fetch_add(1);
                                                 }
                                                 // Lengthens the time spent inside the callback, so
                                                 // that a removal has a better chance of arriving
                                                 // while a call is running.
                                                 std::this_thread::yield();
                                                 inside->fetch_sub(1);
                                             },
                                             id),
                  Status::ok);
        std::this_thread::yield();
        ASSERT_EQ(world->removePropertyListener(id), Status::ok);
        // Set only after the removal has returned. A call that sees true has therefore begun too
        // late, and a call that began in time cannot be counted by mistake.
        removed->store(true);
        // Catches a call that was still running when the removal returned. The late calls counted
        // below are the other way to break the promise: calls that begin afterwards.
        violations += inside->load() != 0 ? 1 : 0;
        // Flushes notifications already on their way before lateCalls is read, so a late call is
        // counted in the round it belongs to.
        world->drainNotifications();
        violations += lateCalls->load();
    }
    stop.store(true);
    renamer.join();
    EXPECT_EQ(violations, 0);
    EXPECT_EQ(world->liveListeners(), 0u);
}

// Removal normally waits for the listener's running call to end. From inside that call this would
// mean waiting for itself, so a listener that removes itself must get its answer at once, and must
// still not be called again.
TEST(SimWorldListeners, ListenerMayRemoveItselfFromItsOwnCall)
{
    auto world = SimWorldBuilder().output("Speakers", "sim.speakers").build();
    ObjectId speakers = kNoObject;
    world->translateUidToDevice("sim.speakers", speakers);
    const PropertyAddress address = globalAddress(Selector::name);
    ListenerId id = kNoListener;
    std::atomic<int> calls{0};
    std::promise<Status> removal;
    ASSERT_EQ(world->addPropertyListener(speakers, std::span(&address, 1),
                                         [&](ObjectId, std::span<const PropertyAddress>) {
                                             // Only the first call removes and answers. A second
                                             // call would otherwise set the promise twice and
                                             // throw, where the counter can simply report it.
                                             if (calls.fetch_add(1) == 0) {
                                                 removal.set_value(world->removePropertyListener(id));
                                             }
                                         },
                                         id),
              Status::ok);
    world->renameDevice(speakers, "A");
    // A second change after the first gives a listener that was not really removed something to
    // receive.
    world->renameDevice(speakers, "B");
    EXPECT_EQ(removal.get_future().get(), Status::ok);
    world->drainNotifications();
    EXPECT_EQ(calls.load(), 1);
}

// --- IO -----------------------------------------------------------------------------------------

TEST(SimWorldIo, StopIsSynchronousWhileTheClockRunsOnAnotherThread)
{
    auto world = SimWorldBuilder().output("Speakers", "sim.speakers").process(501, "com.spotify.client").build();
    ObjectId tap = kNoObject;
    TapDescription description = TapDescription::stereoGlobalExcluding({});
    ASSERT_EQ(world->createProcessTap(description, tap), Status::ok);
    // The aggregate refers to its tap by the uuid in the description, not by the tap's ObjectId,
    // so the same description object has to serve both calls.
    AggregateDeviceDescription aggregate{"agg", "com.quavermint.test.stop", true, false, {{description.uuid, true}}};
    ObjectId device = kNoObject;
    ASSERT_EQ(world->createAggregateDevice(aggregate, device), Status::ok);

    std::atomic<bool> stop{false};
    std::thread clock([&] {
        while (!stop.load()) {
            // Runs a single cycle at a time, so the thread looks at the stop flag often and the
            // join below returns soon.
            world->runCycles(1, device);
        }
    });
    int violations = 0;
    for (int round = 0; round < 100; ++round) {
        auto inside = std::make_shared<std::atomic<int>>(0);
        auto stopped = std::make_shared<std::atomic<bool>>(false);
        auto late = std::make_shared<std::atomic<int>>(0);
        auto calls = std::make_shared<std::atomic<int>>(0);
        IoProcId proc = kNoIoProc;
        ASSERT_EQ(world->createIoProc(device,
                                      [=](ObjectId, const IoTimes&, const BufferList*) {
                                          inside->fetch_add(1);
                                          calls->fetch_add(1);
                                          late->fetch_add(stopped->load() ? 1 : 0);
                                          inside->fetch_sub(1);
                                      },
                                      proc),
                  Status::ok);
        ASSERT_EQ(world->startDevice(device, proc), Status::ok);
        // Waits until the callback has really been called. Otherwise the stop could come before
        // the first cycle, and the round would show nothing about stopping a busy callback.
        while (calls->load() == 0) {
            std::this_thread::yield();
        }
        ASSERT_EQ(world->stopDevice(device, proc), Status::ok);
        // Raised only after stopDevice has returned, so a call that reads true began after the
        // stop. The check of inside then covers a call that was still running at that moment.
        stopped->store(true);
        violations += inside->load();
        ASSERT_EQ(world->destroyIoProc(device, proc), Status::ok);
        violations += late->load();
    }
    stop.store(true);
    // The clock thread uses the device, so it has to end before the aggregate is destroyed.
    clock.join();
    EXPECT_EQ(violations, 0);
    world->destroyAggregateDevice(device);
    world->destroyProcessTap(tap);
    EXPECT_EQ(world->liveIoProcs(), 0u);
    EXPECT_EQ(world->liveAggregateDevices(), 0u);
    EXPECT_EQ(world->liveTaps(), 0u);
}

TEST(SimWorldIo, CallbackGetsHostTimesOneBufferPerTapAndMayGetANullList)
{
    auto world = SimWorldBuilder().output("Speakers", "sim.speakers").process(501, "com.spotify.client").build();
    TapDescription first = TapDescription::stereoGlobalExcluding({});
    TapDescription second = TapDescription::stereoMixdownOfProcesses({world->processObjectOf(501)});
    ObjectId tapA = kNoObject;
    ObjectId tapB = kNoObject;
    ASSERT_EQ(world->createProcessTap(first, tapA), Status::ok);
    ASSERT_EQ(world->createProcessTap(second, tapB), Status::ok);
    ObjectId device = kNoObject;
    ASSERT_EQ(world->createAggregateDevice({"agg", "com.quavermint.test.two", true, false,
                                            {{first.uuid, true}, {second.uuid, true}}},
                                           device),
              Status::ok);
    // Filled without a lock: the test relies on runCycles having finished its callbacks by the
    // time it returns.
    std::vector<std::size_t> bufferCounts;
    std::vector<HostTime> inputTimes;
    IoProcId proc = kNoIoProc;
    ASSERT_EQ(world->createIoProc(device,
                                  [&](ObjectId, const IoTimes& times, const BufferList* input) {
                                      // The buffer list may be null, so it is tested before use. A
                                      // null list is noted as 0 buffers, which keeps it apart from
                                      // the 2 of a normal cycle.
                                      bufferCounts.push_back(input == nullptr ? 0 : input->buffers.size());
                                      inputTimes.push_back(times.inputTime);
                                  },
                                  proc),
              Status::ok);
    ASSERT_EQ(world->startDevice(device, proc), Status::ok);
    world->runCycles(2, device);
    world->setNullInput(device, true);
    world->runCycles(1, device);
    world->stopDevice(device, proc);
    world->destroyIoProc(device, proc);
    world->destroyAggregateDevice(device);
    world->destroyProcessTap(tapA);
    world->destroyProcessTap(tapB);

    // Two normal cycles deliver one buffer for each of the two taps, then the cycle with null
    // input delivers none. The callback still runs in that third cycle and still gets its times,
    // hence three entries in both vectors.
    EXPECT_EQ(bufferCounts, (std::vector<std::size_t>{2, 2, 0}));
    ASSERT_EQ(inputTimes.size(), 3u);
    // Host times count nanoseconds here: 512 / 48000 s is about 10,666,667 ns. The slack of 2 ns
    // covers rounding to whole nanoseconds.
    EXPECT_NEAR(static_cast<double>(inputTimes[1] - inputTimes[0]), 512.0 / 48000.0 * 1e9, 2.0)
        << "one cycle of 512 frames at 48 kHz apart";
    EXPECT_LT(inputTimes[0], hostTimeNow() + 1'000'000'000ull) << "host times look like the real clock";
}

TEST(SimWorldIo, StoppingTheRealtimeClockCutsItsTickShort)
{
    // A tick of an hour: a stop that waited for the tick to end would hang here.
    SimWorld world;
    world.startRealtimeClock(std::chrono::hours(1));
    // Must both return promptly and leave the clock fit to be started again, which the next line
    // does.
    world.stopRealtimeClock();
    world.startRealtimeClock(std::chrono::hours(1)); // and the world's end stops it as well
}

TEST(SimWorldIo, StalledAggregateStopsCallingBack)
{
    auto world = SimWorldBuilder().output("Speakers", "sim.speakers").process(501, "com.spotify.client").build();
    SimTapRecording recording(*world, TapDescription::stereoGlobalExcluding({}));
    world->runCycles(2, recording.device());
    // The aggregate itself is stalled here, not the output it listens to.
    world->setDeviceStalled(recording.device(), true);
    // At 48 kHz, 500 ms are 24000 frames, nearly 47 cycles. None of them may reach the callback,
    // so the count stays at the 2 from before the stall. A stall gives no error: the reader can
    // only notice that calls have ceased.
    world->advance(std::chrono::milliseconds(500));
    EXPECT_EQ(recording.cycles(), 2u);
}

// --- failures -----------------------------------------------------------------------------------

TEST(SimWorldFailures, InjectedFailuresReachTheCallerAndRunOut)
{
    auto world = SimWorldBuilder().output("Speakers", "sim.speakers").build();
    // The last argument limits how often the failure strikes. The two failures set below give no
    // count and stay in force until clearFailures.
    world->failCall(SimCall::createProcessTap, Status::unspecified, {}, 1);
    // The filter confines this failure to one property of one object, so other reads through the
    // same call keep working.
    world->failCall(SimCall::getProperty, Status::illegalOperation,
                    {.object = kSystemObject, .selector = Selector::defaultOutputDevice, .scope = {}});
    world->failCall(SimCall::startDevice, Status::timedOut);

    TapDescription description = TapDescription::stereoGlobalExcluding({});
    ObjectId tap = kNoObject;
    EXPECT_EQ(world->createProcessTap(description, tap), Status::unspecified);
    // A refused creation leaves the caller's id as it was, so no object needs to be destroyed
    // afterwards.
    EXPECT_EQ(tap, kNoObject);
    EXPECT_EQ(world->createProcessTap(description, tap), Status::ok) << "a one-off failure is spent";

    std::uint32_t output = 0;
    EXPECT_EQ(world->getUInt32(kSystemObject, globalAddress(Selector::defaultOutputDevice), output),
              Status::illegalOperation);
    EXPECT_EQ(world->getUInt32(kSystemObject, globalAddress(Selector::defaultOutputDevice), output),
              Status::illegalOperation) << "a lasting failure stays";
    EXPECT_EQ(world->getUInt32(kSystemObject, globalAddress(Selector::defaultInputDevice), output), Status::ok)
        << "other properties still read";

    ObjectId device = kNoObject;
    ASSERT_EQ(world->createAggregateDevice({"agg", "com.quavermint.test.fail", true, false, {{description.uuid, true}}},
                                           device),
              Status::ok);
    IoProcId proc = kNoIoProc;
    ASSERT_EQ(world->createIoProc(device, [](ObjectId, const IoTimes&, const BufferList*) {}, proc), Status::ok);
    EXPECT_EQ(world->startDevice(device, proc), Status::timedOut);

    world->clearFailures();
    // The failed start did not use up the IO proc: the same id starts once the failure is lifted,
    // with no need to create it anew.
    EXPECT_EQ(world->startDevice(device, proc), Status::ok);
    // The IO proc is still running at this point and has been neither stopped nor destroyed.
    world->destroyAggregateDevice(device);
    world->destroyProcessTap(tap);
    EXPECT_EQ(world->liveIoProcs(), 0u) << "destroying the aggregate ends its IO procs";
}

TEST(SimWorldFailures, TapCapabilitiesGateTheDeviceKinds)
{
    auto world = SimWorldBuilder().output("Surround", "sim.surround", 6).build();
    world->setTapCapabilities({.deviceStreamExcluding = false, .deviceStreamOfProcesses = true, .muteBehaviour = false});
    ObjectId tap = kNoObject;
    // The device and its stream exist, so the refusal comes from the missing capability alone.
    EXPECT_EQ(world->createProcessTap(TapDescription::deviceStreamExcluding({}, "sim.surround", 0), tap),
              Status::illegalOperation);
    TapDescription muted = TapDescription::stereoGlobalExcluding({});
    muted.muteBehaviour = MuteBehaviour::muted;
    EXPECT_EQ(world->createProcessTap(muted, tap), Status::illegalOperation);
    // This kind of tap is allowed by the capabilities set above, so the call gets as far as
    // looking up the device and fails on the unknown uid with a different status.
    EXPECT_EQ(world->createProcessTap(TapDescription::deviceStreamOfProcesses({}, "sim.nowhere", 0), tap),
              Status::badDevice);
    // A mixdown depends on neither switched-off capability. It fails because no process object has
    // the id 4242.
    EXPECT_EQ(world->createProcessTap(TapDescription::stereoMixdownOfProcesses({4242}), tap), Status::badObject);
    // Four refusals of three different kinds, and none may leave a half-made tap behind.
    EXPECT_EQ(world->liveTaps(), 0u);
}

// --- microphone ---------------------------------------------------------------------------------

TEST(SimWorldMicrophone, InputUnitRecordsWhatTheDeviceHears)
{
    auto world = SimWorldBuilder().input("Mic", "sim.mic", 2, true, Signal::perChannel({0.5f, -0.25f})).build();
    ObjectId mic = kNoObject;
    world->translateUidToDevice("sim.mic", mic);
    std::unique_ptr<IInputUnit> unit;
    ASSERT_EQ(world->createInputUnit(unit), Status::ok);
    ASSERT_EQ(unit->enableIo(true, false), Status::ok);
    // The device has to be chosen before the format, because the client format is checked against
    // the device's rate and channel count.
    ASSERT_EQ(unit->setDevice(mic), Status::ok);
    EXPECT_EQ(unit->setClientFormat(StreamFormat::float32(44100, 2)), Status::unsupportedFormat)
        << "the device runs at 48 kHz";
    EXPECT_EQ(unit->setClientFormat(StreamFormat::float32(48000, 3)), Status::unsupportedFormat);
    ASSERT_EQ(unit->setClientFormat(StreamFormat::float32(48000, 2)), Status::ok);
    std::vector<float> recorded;
    // Room for 8192 stereo frames, well above the 512 that a cycle delivers, so render cannot
    // write past the end.
    std::vector<float> buffer(8192 * 2);
    // A non-owning pointer for the callback and for the late render below. It is valid only until
    // unit.reset().
    IInputUnit* raw = unit.get();
    // The callback says only how many frames are ready. The samples have to be fetched with render
    // during that same call; it fills the buffer interleaved, so frames * 2 values are kept.
    ASSERT_EQ(unit->setInputCallback([&](const IoTimes&, std::uint32_t frames) {
        if (raw->render(frames, buffer.data()) == Status::ok) {
            recorded.insert(recorded.end(), buffer.begin(), buffer.begin() + frames * 2);
        }
    }),
              Status::ok);
    EXPECT_EQ(unit->start(), Status::illegalOperation) << "start before initialize";
    ASSERT_EQ(unit->initialize(), Status::ok);
    ASSERT_EQ(unit->start(), Status::ok);
    world->runCycles(3);
    ASSERT_EQ(unit->stop(), Status::ok);
    // Counted on the microphone itself, so the device demonstrably goes on running after the stop
    // and only the unit is silent.
    world->runCycles(3, mic);

    ASSERT_EQ(recorded.size(), 3u * 512 * 2) << "three cycles, none after stop";
    // Samples are interleaved, so the first two values are one frame: channel 0 and then channel
    // 1. They are compared exactly because 0.5 and -0.25 have exact float values and pass through
    // unscaled.
    EXPECT_EQ(recorded[0], 0.5f);
    EXPECT_EQ(recorded[1], -0.25f);
    EXPECT_EQ(raw->render(1, buffer.data()), Status::notRunning) << "render outside a cycle";
    unit.reset();
    EXPECT_EQ(world->liveInputUnits(), 0u);
}

// A request only queues up. The decision and the callback come with answerMicrophoneRequests, and
// the callback runs on another thread, so a client must neither expect the answer on return nor
// touch unguarded state in it.
TEST(SimWorldMicrophone, RequestIsAnsweredLaterOnAnotherThread)
{
    SimWorld world;
    world.setMicrophoneAuthorization(MicrophoneAuthorization::notDetermined);
    std::promise<std::pair<bool, std::thread::id>> answer;
    world.requestMicrophoneAccess([&](bool granted) { answer.set_value({granted, std::this_thread::get_id()}); });
    EXPECT_EQ(world.pendingMicrophoneRequests(), 1u);
    // Asking alone does not change the authorization; it stays undetermined while the request is
    // pending.
    EXPECT_EQ(world.microphoneAuthorization(), MicrophoneAuthorization::notDetermined);

    world.answerMicrophoneRequests(false);
    // Waits for the callback, which refers to the promise on this stack frame and so must have run
    // before the test ends.
    const auto [granted, thread] = answer.get_future().get();
    EXPECT_FALSE(granted);
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_EQ(world.microphoneAuthorization(), MicrophoneAuthorization::denied);
}

} // namespace
} // namespace quavermint::hal::sim
