// What only the PulseAudio backend does: real connection loss and a server that stops answering,
// streams that move between sinks, rates the server converts, and the server's own names. The
// behaviour both backends share is held in SoundServerContractIntegrationTest.cpp.
#include "platform/hal/SoundServerUnavailable.h"
#include "platform/hal/backends/SoundServerFactory.h"
#include "platform/hal/pulse/AggregateIo.h"
#include "platform/hal/pulse/PulseSoundServer.h"
#include "platform/hal/pulse/RealtimeThread.h"
#include "support/PlayingTone.h"
#include "support/PrivatePipeWireServer.h"
#include "support/PrivatePulseServer.h"
#include "support/TapRecorder.h"
#include "support/TempDir.h"
#include "support/ToneAnalysis.h"
#include "support/TonePlayer.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace quavermint::hal::pulse {
namespace {

using namespace std::chrono_literals;
using test::PrivatePulseServer;
using test::TapRecorder;
using test::TonePlayer;

// The window is half a second at this rate. The tones used here all complete whole cycles in it,
// for example 220 at 440 Hz and 350 at 700 Hz.
constexpr double kRate = 48000.0;
constexpr std::size_t kWindow = 24000;

// Real audio and real events: look again every few milliseconds until `done` holds. The deadline
// is generous: a loaded machine may start a monitor late or cost a gap.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline = 20s)
{
    // The steady clock keeps the deadline right even if the system time is changed while a test
    // waits.
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(5ms);
    }
    // One last look after the deadline, so a condition that came true during the final sleep still
    // counts.
    return done();
}

// Takes the common base of the private servers, so the same helper connects to PulseAudio and to
// PipeWire. The short reconnect interval keeps the lost-server test quick, and tests that pause
// their server pass a smaller request timeout.
std::shared_ptr<PulseSoundServer> open(const test::PrivateSoundServer& pulse,
                                       std::chrono::milliseconds requestTimeout = 3000ms)
{
    PulseOptions options;
    options.server = pulse.address();
    options.requestTimeout = requestTimeout;
    options.reconnectInterval = 100ms;
    return std::make_shared<PulseSoundServer>(options);
}

// A client shows up in the backend some time after its player was started, so this polls for it.
// Several tests ignore the result and call it just to be sure the player is known before they
// create a tap.
ObjectId processOf(ISoundServer& server, pid_t pid)
{
    ObjectId object = kNoObject;
    waitUntil([&] { return server.translatePidToProcessObject(pid, object) == Status::ok && object != kNoObject; });
    return object;
}

// Asks once and does not wait. For a sink that was only just loaded the caller has to poll, as the
// unplugged-device test does.
ObjectId deviceOf(ISoundServer& server, const std::string& uid)
{
    ObjectId device = kNoObject;
    server.translateUidToDevice(uid, device);
    return device;
}

// Measures the left channel only, and answers 0 until a full window has been recorded. After
// recorder.clear() a tone is therefore found only in new audio. It also means that a check for a
// tone's absence proves nothing by itself: it has to be joined with a check that another tone is
// present, or an empty recording would pass.
double amplitudeAt(const TapRecorder& recorder, double hz, double rate = kRate, std::size_t frames = kWindow)
{
    const auto left = test::channelOf(recorder.lastSamples(0, frames), recorder.channels(), 0);
    return left.size() < frames ? 0.0 : test::toneAmplitude(left, rate, hz);
}

// Whether a thread named as the pa main loop runs at real-time priority. Threads the loop starts
// carry its name too, but start at normal priority (the loop asks for SCHED_RESET_ON_FORK), so only
// the loop itself can.
bool loopRunsRealtime()
{
    // Linux lists each thread of the process as a directory here, named by its thread id, with the
    // thread's name in the file comm.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == "qm-pulse-loop") {
            const int policy = sched_getscheduler(static_cast<pid_t>(std::stol(task.path().filename().string())));
            // The kernel reports SCHED_RESET_ON_FORK as an extra bit in the policy, so it is
            // masked off before the comparison. A negative policy is an error, for instance
            // because the thread ended after it was listed.
            if (policy >= 0 && (policy & ~SCHED_RESET_ON_FORK) == SCHED_FIFO) {
                return true;
            }
        }
    }
    return false;
}

// Whether this process may ask for real-time scheduling at all (a container or a user without
// RLIMIT_RTPRIO may not); the calling thread is back at normal priority afterwards.
bool realtimeGranted()
{
    // Finds out by trying it on the calling thread. The demotion follows whatever the answer was,
    // so the test thread does not go on at raised priority.
    const bool granted = promoteToRealtime(kLoopThreadPriority);
    demoteFromRealtime();
    return granted;
}

// Counts notifications while the test thread polls for them, hence the atomic. The listener
// captures `this`, so the counter must outlive the registration; the tests remove their listeners
// by hand before they end.
class ListenerCount {
public:
    PropertyListener listener()
    {
        return [this](ObjectId, std::span<const PropertyAddress>) { calls_.fetch_add(1); };
    }
    int calls() const { return calls_.load(); }

private:
    std::atomic<int> calls_{0};
};

// --- opening ------------------------------------------------------------------------------------------------

TEST(PulseSoundServer, OpeningWithoutAServerFailsAtOnceWithTheReason)
{
    test::TempDir nowhere("qm-no-pulse");
    PulseOptions options;
    // The directory is new and nothing listens in it, so the address is well formed but has no
    // socket behind it.
    options.server = "unix:" + (nowhere / "native").string();
    const auto started = std::chrono::steady_clock::now();
    try {
        PulseSoundServer server(options);
        FAIL() << "opened a server that is not there";
    } catch (const SoundServerUnavailable& e) {
        EXPECT_NE(std::string(e.what()).find(options.server), std::string::npos) << e.what();
    }
    // The connect timeout is the bound because a missing socket is known at once; an attempt that
    // ran until the timeout would fail here even though it threw the right exception.
    EXPECT_LT(std::chrono::steady_clock::now() - started, options.connectTimeout) << "it waited for nothing";
}

TEST(PulseSoundServer, TheFactoryOpensPulseWhenNoBackendIsChosen)
{
    PrivatePulseServer::shared(); // PULSE_SERVER points at it
    // A backend chosen in the environment of the test run would decide the outcome, so the
    // variable is removed for the length of this test.
    test::ScopedEnv unset(kAudioBackendVariable, nullptr);
    auto server = openSoundServer("pulse");
    EXPECT_EQ(server->backendName(), "pulse");
    ObjectId output = kNoObject;
    // The default output is an object id and is read through the 32-bit getter. It must be the
    // same id that the sink's uid translates to.
    EXPECT_EQ(server->getUInt32(kSystemObject, globalAddress(Selector::defaultOutputDevice), output), Status::ok);
    EXPECT_EQ(output, deviceOf(*server, PrivatePulseServer::kDefaultSink));
}

// --- the server's names ---------------------------------------------------------------------------------

TEST(PulseSoundServer, ProcessObjectsCarryTheClientsNamesAndTheirParent)
{
    auto& pulse = PrivatePulseServer::shared();
    auto server = open(pulse);
    TonePlayer paplay(pulse, TonePlayer::Options::sine(440));
    const ObjectId object = processOf(*server, paplay.pid());
    ASSERT_NE(object, kNoObject);

    std::string text;
    EXPECT_EQ(server->getString(object, globalAddress(Selector::processBundleId), text), Status::ok);
    EXPECT_EQ(text, "pacat") << "no application.id: the binary's name (paplay is pacat)";
    EXPECT_EQ(server->getString(object, globalAddress(Selector::name), text), Status::ok);
    EXPECT_EQ(text, "pacat");
    std::int32_t parent = 0;
    EXPECT_EQ(server->getInt32(object, globalAddress(Selector::processParentPid), parent), Status::ok);
    // The test process started the player itself, so the parent read for the player has to be our
    // own pid.
    EXPECT_EQ(parent, ::getpid());
}

TEST(PulseSoundServer, OurOwnStreamsCarryOurApplicationId)
{
    auto& pulse = PrivatePulseServer::shared();
    PulseOptions options;
    options.server = pulse.address();
    options.applicationId = "com.quavermint.daemon";
    PulseSoundServer server(options);
    std::unique_ptr<IOutputQueue> queue;
    ASSERT_EQ(server.createOutputQueue(StreamFormat::float32(kRate, 2), queue), Status::ok);
    // 96000 interleaved samples are 48000 stereo frames, one second of silence. The process must
    // count as running its output although nothing audible is played.
    ASSERT_EQ(queue->enqueue(std::vector<float>(96000, 0.0f)), Status::ok);
    ASSERT_EQ(queue->start(), Status::ok);

    const ObjectId self = processOf(server, ::getpid());
    ASSERT_NE(self, kNoObject);
    std::string bundleId;
    EXPECT_EQ(server.getString(self, globalAddress(Selector::processBundleId), bundleId), Status::ok);
    EXPECT_EQ(bundleId, "com.quavermint.daemon");
    // The running state follows the stream's start with a delay, so it is polled; a failed read
    // counts as not yet.
    EXPECT_TRUE(waitUntil([&] {
        std::uint32_t playing = 0;
        return server.getUInt32(self, globalAddress(Selector::processIsRunningOutput), playing) == Status::ok
            && playing == 1;
    }));
}

// --- streams that move, rates, time ------------------------------------------------------------------

TEST(PulseSoundServer, AProcessTapFollowsItsStreamToAnotherSink)
{
    auto& pulse = PrivatePulseServer::shared();
    auto server = open(pulse);
    TonePlayer player(pulse, TonePlayer::Options::sine(440).corkableStream());
    const ObjectId object = processOf(*server, player.pid());
    TapRecorder recorder(*server, {TapDescription::stereoMixdownOfProcesses({object})});
    // The tone has to be heard on the first sink before the move. Otherwise the check at the end
    // could not tell a tap that followed its stream from one that found it only on the second
    // sink.
    ASSERT_TRUE(waitUntil([&] { return amplitudeAt(recorder, 440) > 0.45; }));
    ListenerCount moved;
    ListenerId listener = kNoListener;
    const PropertyAddress devices = outputAddress(Selector::processDevices);
    ASSERT_EQ(server->addPropertyListener(object, {&devices, 1}, moved.listener(), listener), Status::ok);

    const std::string sinkInputs = pulse.pactl({"list", "short", "sink-inputs"});
    std::string index;
    // pactl's short list puts one stream on each line, with its index up to the first tab. The
    // loop reads a whole line into `index` and then cuts it down to that number, which
    // move-sink-input expects.
    for (std::istringstream lines(sinkInputs); std::getline(lines, index);) {
        // The player's stream is the only one on the default sink.
        index = index.substr(0, index.find('\t'));
        pulse.pactl({"move-sink-input", index, PrivatePulseServer::kFeedSink});
    }

    // The move reaches the backend as an event, so the device list is read only after the listener
    // was called; an earlier read could still name the old sink.
    ASSERT_TRUE(waitUntil([&] { return moved.calls() >= 1; }));
    ObjectList now;
    EXPECT_EQ(server->getObjectList(object, devices, now), Status::ok);
    EXPECT_EQ(now, ObjectList{deviceOf(*server, PrivatePulseServer::kFeedSink)});
    // Without this, audio recorded before the move would satisfy the next check.
    recorder.clear();
    EXPECT_TRUE(waitUntil([&] { return amplitudeAt(recorder, 440) > 0.45; })) << "the tap lost the stream";
    EXPECT_EQ(server->removePropertyListener(listener), Status::ok);
}

TEST(PulseSoundServer, AnAggregateAtAnotherRateGetsItsTapsConvertedByTheServer)
{
    auto& pulse = PrivatePulseServer::shared();
    auto server = open(pulse);
    TonePlayer player(pulse, TonePlayer::Options::sine(1000));
    TapRecorder recorder(*server, {TapDescription::stereoMixdownOfProcesses({processOf(*server, player.pid())})});
    bool settable = false;
    ASSERT_EQ(server->isPropertySettable(recorder.device(), globalAddress(Selector::nominalSampleRate), settable),
              Status::ok);
    // Settable does not mean that any rate is accepted: the call below tries 4000 Hz and expects a
    // refusal, before a supported rate is set on the same device.
    EXPECT_TRUE(settable);
    EXPECT_EQ(server->setFloat64(recorder.device(), globalAddress(Selector::nominalSampleRate), 4000.0),
              Status::unsupportedFormat);

    ASSERT_EQ(server->setFloat64(recorder.device(), globalAddress(Selector::nominalSampleRate), 44100.0), Status::ok);
    // Drops what was recorded at the previous rate, which would be measured wrongly as 44.1 kHz
    // audio.
    recorder.clear();

    // 22050 frames are half a second at the new rate, the same length of time as kWindow at 48
    // kHz.
    auto heard = [&] { return test::channelOf(recorder.lastSamples(0, 22050), 2, 0); };
    // The frequency proves the conversion. Samples still delivered at 48 kHz but counted as 44.1
    // kHz would sound at 1000 * 44100 / 48000 = 918.75 Hz, far outside the 5 Hz allowed here. The
    // amplitude check comes first, so the frequency is judged only once a full window holds the
    // tone.
    ASSERT_TRUE(waitUntil([&] {
        return amplitudeAt(recorder, 1000, 44100.0, 22050) > 0.45
            && std::fabs(test::zeroCrossingFrequency(heard(), 44100.0) - 1000.0) < 5.0;
    })) << "heard " << test::zeroCrossingFrequency(heard(), 44100.0) << " Hz at 44.1 kHz";
    StreamFormat format;
    EXPECT_EQ(server->getStreamFormat(recorder.device(), inputAddress(Selector::streamFormat), format), Status::ok);
    EXPECT_EQ(format, StreamFormat::float32(44100.0, 2));
}

TEST(PulseSoundServer, IoCyclesCarryHostTimesAndSampleTimesThatAdvanceTogether)
{
    auto& pulse = PrivatePulseServer::shared();
    auto server = open(pulse);
    TapRecorder recorder(*server, {TapDescription::stereoGlobalExcluding({})});
    // Fifty cycles give the loop below enough neighbours to compare, and make sure that
    // times.back() exists.
    ASSERT_TRUE(waitUntil([&] { return recorder.cycles() >= 50; }));

    const auto times = recorder.times();
    std::uint32_t cycle = 0;
    ASSERT_EQ(server->getUInt32(recorder.device(), inputAddress(Selector::bufferFrameSize), cycle), Status::ok);
    // With a buffer of 480 frames, for example, this is 10,000,000 ns, or 10 ms.
    const double cycleNanos = cycle * 1e9 / kRate;
    for (std::size_t i = 1; i < times.size(); ++i) {
        // Sample times count frames and have no tolerance: each cycle starts exactly where the one
        // before it ended.
        EXPECT_EQ(times[i].inputSampleTime - times[i - 1].inputSampleTime, cycle);
        // Host times may stray by one percent of a cycle, which would be 0.1 ms for a cycle of 10
        // ms.
        EXPECT_NEAR(static_cast<double>(times[i].inputTime - times[i - 1].inputTime), cycleNanos, cycleNanos * 0.01);
        EXPECT_LT(times[i].inputTime, times[i].now) << "input is captured before it is handed out";
    }
    // Host times and hostTimeNow() must share one clock, or this comparison would have no meaning.
    EXPECT_LE(times.back().now, hostTimeNow());
}

TEST(PulseSoundServer, AnIoProcMayStopItselfAndBeStartedAgain)
{
    auto& pulse = PrivatePulseServer::shared();
    auto server = open(pulse);
    TapDescription description = TapDescription::stereoGlobalExcluding({});
    ObjectId tap = kNoObject;
    ASSERT_EQ(server->createProcessTap(description, tap), Status::ok);
    AggregateDeviceDescription aggregate;
    aggregate.uid = "com.quavermint.test.self-stop";
    aggregate.taps = {{description.uuid, true}};
    ObjectId device = kNoObject;
    ASSERT_EQ(server->createAggregateDevice(aggregate, device), Status::ok);
    std::atomic<int> calls{0};
    // The callback captures this variable by reference, since its value is known only once
    // createIoProc has filled it in. The callback does not run before startDevice, so it finds the
    // real id.
    IoProcId proc = kNoIoProc;
    ISoundServer* raw = server.get();
    ASSERT_EQ(raw->createIoProc(device,
                                [&](ObjectId, const IoTimes&, const BufferList*) {
                                    // fetch_add returns the count before the addition, so the
                                    // condition holds in the third call alone. Calls after the
                                    // restart carry higher numbers and do not stop the proc again.
                                    if (calls.fetch_add(1) + 1 == 3) {
                                        // This stop comes from inside the proc's own call. A
                                        // stopDevice that waited here for the running call to
                                        // return would wait for itself and hang.
                                        EXPECT_EQ(raw->stopDevice(device, proc), Status::ok);
                                    }
                                },
                                proc),
              Status::ok);

    ASSERT_EQ(server->startDevice(device, proc), Status::ok);
    ASSERT_TRUE(waitUntil([&] { return calls.load() >= 3; }));
    ASSERT_EQ(server->startDevice(device, proc), Status::ok);
    EXPECT_TRUE(waitUntil([&] { return calls.load() >= 6; })) << "the proc did not run again";

    // Taken down in the reverse order of creation: the proc belongs to the device, and the device
    // refers to the tap by its uuid.
    EXPECT_EQ(server->stopDevice(device, proc), Status::ok);
    EXPECT_EQ(server->destroyIoProc(device, proc), Status::ok);
    EXPECT_EQ(server->destroyAggregateDevice(device), Status::ok);
    EXPECT_EQ(server->destroyProcessTap(tap), Status::ok);
}

// --- what the global tap records -------------------------------------------------------------------------

TEST(PulseSoundServer, TheGlobalTapRecordsOnlyTheMonitorUnlessAnExcludedProcessLives)
{
    auto& pulse = PrivatePulseServer::shared();
    auto server = open(pulse);
    TonePlayer a(pulse, TonePlayer::Options::sine(440));
    TonePlayer b(pulse, TonePlayer::Options::sine(1000));
    TonePlayer c(pulse, TonePlayer::Options::sine(700));
    // Both players have to be known before the tap is made, so that the tap starts out with a
    // stream for each of them.
    processOf(*server, a.pid());
    processOf(*server, c.pid());
    // The monitor carries the whole mix, b included, and one player cannot be taken out of it.
    // With b excluded, the tap therefore records the other players one by one.
    TapRecorder recorder(*server, {TapDescription::stereoGlobalExcluding({processOf(*server, b.pid())})});
    EXPECT_TRUE(waitUntil([&] { return server->liveRecordStreams() == 2; })) << "one stream each for a and c";

    // Once the excluded process is gone there is nothing left to keep out, so a single monitor
    // stream can replace the two.
    b.quit();

    EXPECT_TRUE(waitUntil([&] { return server->liveRecordStreams() == 1; })) << "the whole monitor again";
    // The tones have to arrive through the monitor stream, so audio from the two earlier streams
    // is dropped.
    recorder.clear();
    ASSERT_TRUE(waitUntil([&] { return amplitudeAt(recorder, 440) > 0.45 && amplitudeAt(recorder, 700) > 0.45; }));
}

TEST(PulseSoundServer, TheLoopThreadRunsAtRealTimePriorityOnlyWhileAnAggregateWaitsOnTheClock)
{
    auto& pulse = PrivatePulseServer::shared();
    auto server = open(pulse);
    // Asked before anything records. Where the system refuses real-time scheduling, the one check
    // that expects it is left out and the others still hold.
    const bool granted = realtimeGranted();
    const auto normal = [] { return !loopRunsRealtime(); };
    EXPECT_TRUE(normal()) << "nothing records yet";
    TonePlayer a(pulse, TonePlayer::Options::sine(440));
    TonePlayer b(pulse, TonePlayer::Options::sine(1000));
    TonePlayer excluded(pulse, TonePlayer::Options::sine(300));
    processOf(*server, a.pid());
    processOf(*server, b.pid());
    // The third player is there only to be excluded. Without it the tap would take the whole
    // monitor as one stream, and the two-stream case below would not arise.
    TapRecorder recorder(*server, {TapDescription::stereoGlobalExcluding({processOf(*server, excluded.pid())})});
    ASSERT_TRUE(waitUntil([&] { return server->liveRecordStreams() == 2; })) << "one stream each for a and b";
    EXPECT_FALSE(server->cyclesOnClock(recorder.device()));
    EXPECT_TRUE(normal()) << "two streams of one sink push their cycles: the loop only delays them";

    // A player on the second sink adds a stream with a timing of its own, and that is what moves
    // the aggregate from pushed cycles to the clock.
    TonePlayer elsewhere(pulse, TonePlayer::Options::sine(700).on(PrivatePulseServer::kFeedSink));
    ASSERT_TRUE(waitUntil([&] { return server->liveRecordStreams() == 3; }));
    EXPECT_TRUE(server->cyclesOnClock(recorder.device()));
    if (granted) {
        EXPECT_TRUE(waitUntil(loopRunsRealtime)) << "streams of two sinks mix on the clock out of a reserve the loop fills";
    }

    // Removing the only stream of the second sink must undo the switch. The stream count is
    // awaited first, because the priority can drop only after the backend has noticed that the
    // player left.
    elsewhere.quit();

    ASSERT_TRUE(waitUntil([&] { return server->liveRecordStreams() == 2; }));
    EXPECT_TRUE(waitUntil(normal)) << "one sink again: the streams push their cycles";
    EXPECT_FALSE(server->cyclesOnClock(recorder.device()));
    recorder.clear();
    EXPECT_TRUE(waitUntil([&] { return amplitudeAt(recorder, 440) > 0.45 && amplitudeAt(recorder, 1000) > 0.45; }));
}

// --- streams of one sink push their cycles; streams of two sinks run on the clock ---------------------

TEST(PulseSoundServer, TwoPlayersOnOneSinkPushTheirCyclesAndBothAreHeard)
{
    auto& pulse = PrivatePulseServer::shared();
    auto server = open(pulse);
    TonePlayer a(pulse, TonePlayer::Options::sine(440));
    TonePlayer b(pulse, TonePlayer::Options::sine(1000));
    // A tap of two processes records each of them with its own stream and mixes them, so two live
    // streams are expected for one tap.
    TapRecorder recorder(
        *server, {TapDescription::stereoMixdownOfProcesses({processOf(*server, a.pid()), processOf(*server, b.pid())})});
    ASSERT_TRUE(waitUntil([&] { return server->liveRecordStreams() == 2; }));

    EXPECT_TRUE(waitUntil([&] { return amplitudeAt(recorder, 440) > 0.45 && amplitudeAt(recorder, 1000) > 0.45; }));
    EXPECT_FALSE(server->cyclesOnClock(recorder.device()));
    EXPECT_GT(server->pushedCycles(recorder.device()), 0u) << "the streams' cycles ran as they delivered";
    // Starts at 1 so that the expected 0 can come only from the call.
    std::uint32_t latency = 1;
    ASSERT_EQ(server->getUInt32(recorder.device(), inputAddress(Selector::latency), latency), Status::ok);
    EXPECT_EQ(latency, 0u) << "no reserve is held";
}

TEST(PulseSoundServer, OnePlayerOfASinkPausingDoesNotStopTheOther)
{
    auto& pulse = PrivatePulseServer::shared();
    auto server = open(pulse);
    TonePlayer playing(pulse, TonePlayer::Options::sine(440));
    TonePlayer pausing(pulse, TonePlayer::Options::sine(1000).corkableStream());
    TapRecorder recorder(*server, {TapDescription::stereoMixdownOfProcesses(
                                      {processOf(*server, playing.pid()), processOf(*server, pausing.pid())})});
    ASSERT_TRUE(waitUntil([&] { return amplitudeAt(recorder, 440) > 0.45 && amplitudeAt(recorder, 1000) > 0.45; }));

    pausing.setCorked(true);
    // Clears after the pause, so that the 1000 Hz tone recorded earlier does not count. What still
    // trickles in leaves the half-second window as the polling goes on.
    recorder.clear();
    // Read after the pause, so any increase from here on has to come with the stream that still
    // plays.
    const std::uint64_t pushed = server->pushedCycles(recorder.device());

    EXPECT_TRUE(waitUntil([&] { return amplitudeAt(recorder, 440) > 0.45 && amplitudeAt(recorder, 1000) < 0.05; }))
        << "the playing stream goes on alone";
    EXPECT_GT(server->pushedCycles(recorder.device()), pushed) << "and still drives the cycles";
    EXPECT_FALSE(server->cyclesOnClock(recorder.device()));

    // Resuming has to bring the second tone back into the same tap, with nothing created anew on
    // our side.
    pausing.setCorked(false);
    recorder.clear();
    EXPECT_TRUE(waitUntil([&] { return amplitudeAt(recorder, 440) > 0.45 && amplitudeAt(recorder, 1000) > 0.45; }))
        << "the paused stream rejoins";
}

TEST(PulseSoundServer, PlayersOnTwoSinksMixOnTheClock)
{
    auto& pulse = PrivatePulseServer::shared();
    auto server = open(pulse);
    TonePlayer here(pulse, TonePlayer::Options::sine(440));
    // Each player is on a different sink, so neither stream can set the pace for both, and the
    // cycles have to come from the clock.
    TonePlayer elsewhere(pulse, TonePlayer::Options::sine(700).on(PrivatePulseServer::kFeedSink));
    TapRecorder recorder(*server, {TapDescription::stereoMixdownOfProcesses(
                                      {processOf(*server, here.pid()), processOf(*server, elsewhere.pid())})});
    ASSERT_TRUE(waitUntil([&] { return server->liveRecordStreams() == 2; }));

    EXPECT_TRUE(waitUntil([&] { return amplitudeAt(recorder, 440) > 0.45 && amplitudeAt(recorder, 700) > 0.45; }));
    EXPECT_TRUE(server->cyclesOnClock(recorder.device()));
    std::uint32_t cycle = 0;
    std::uint32_t latency = 0;
    ASSERT_EQ(server->getUInt32(recorder.device(), inputAddress(Selector::bufferFrameSize), cycle), Status::ok);
    ASSERT_EQ(server->getUInt32(recorder.device(), inputAddress(Selector::latency), latency), Status::ok);
    // The reserve is counted in whole cycles and reported as input latency in frames, so it scales
    // with the buffer size read above.
    EXPECT_EQ(latency, cycle * AggregateIo::kPrefillCycles) << "the jitter reserve";
    // Not a single pushed cycle: the clock has driven this aggregate since it was started.
    EXPECT_EQ(server->pushedCycles(recorder.device()), 0u);
}

TEST(PulseSoundServer, TheGlobalTapFollowsTheDefaultOutput)
{
    auto& pulse = PrivatePulseServer::shared();
    auto server = open(pulse);
    TonePlayer elsewhere(pulse, TonePlayer::Options::sine(700).on(PrivatePulseServer::kFeedSink));
    processOf(*server, elsewhere.pid());
    // The recorder starts while the default output is the other sink, where this player is not
    // heard. The 700 Hz tone can reach it only after the default has changed.
    TapRecorder recorder(*server, {TapDescription::stereoGlobalExcluding({})});

    pulse.pactl({"set-default-sink", PrivatePulseServer::kFeedSink});

    EXPECT_TRUE(waitUntil([&] { return amplitudeAt(recorder, 700) > 0.45; }));
    // The server is shared with other tests, so the default has to be put back. The check above is
    // an EXPECT for this reason: an ASSERT would return from the test and skip this line.
    pulse.pactl({"set-default-sink", PrivatePulseServer::kDefaultSink});
}

TEST(PulseSoundServer, NothingIsLeftOnTheServerOnceTheRecordingIsGone)
{
    auto& pulse = PrivatePulseServer::shared();
    auto server = open(pulse);
    TonePlayer player(pulse, TonePlayer::Options::sine(440));
    {
        // One tap of a process and one of everything need a stream each. The block ends the
        // recorder while the connection stays open, so what is checked below is the recorder's own
        // cleanup and not a disconnect.
        TapRecorder recorder(*server, {TapDescription::stereoMixdownOfProcesses({processOf(*server, player.pid())}),
                                       TapDescription::stereoGlobalExcluding({})});
        ASSERT_TRUE(waitUntil([&] { return server->liveRecordStreams() == 2; }));
    }
    // The backend's own counts must be zero as soon as the recorder is gone. The server's list is
    // polled afterwards, because the removal takes a moment to get there.
    EXPECT_EQ(server->liveRecordStreams(), 0u);
    EXPECT_EQ(server->liveTaps(), 0u);
    EXPECT_EQ(server->liveAggregateDevices(), 0u);
    EXPECT_TRUE(waitUntil([&] {
        // pactl names the driver of every stream, and protocol-native marks those that clients
        // opened over PulseAudio's native protocol.
        return pulse.pactl({"list", "short", "source-outputs"}).find("protocol-native") == std::string::npos;
    })) << "a record stream of ours is still on the server:\n" << pulse.pactl({"list", "source-outputs"});
}

// --- devices that go, a server that goes ------------------------------------------------------------------

TEST(PulseSoundServer, AnUnpluggedDeviceAnnouncesItIsNoLongerAlive)
{
    auto& pulse = PrivatePulseServer::shared();
    auto server = open(pulse);
    const std::string module = pulse.pactl({"load-module", "module-null-sink", "sink_name=qm_unplugged"});
    ObjectId device = kNoObject;
    // Assigns inside the condition, so the id found by the last poll is kept for the rest of the
    // test.
    ASSERT_TRUE(waitUntil([&] { return (device = deviceOf(*server, "qm_unplugged")) != kNoObject; }));
    ListenerCount alive;
    ListenerCount devices;
    ListenerId aliveListener = kNoListener;
    ListenerId devicesListener = kNoListener;
    const PropertyAddress isAlive = globalAddress(Selector::isAlive);
    const PropertyAddress list = globalAddress(Selector::devices);
    ASSERT_EQ(server->addPropertyListener(device, {&isAlive, 1}, alive.listener(), aliveListener), Status::ok);
    ASSERT_EQ(server->addPropertyListener(kSystemObject, {&list, 1}, devices.listener(), devicesListener), Status::ok);

    // pactl answered load-module with the module's index and a line end; only the number may be
    // passed back.
    pulse.pactl({"unload-module", module.substr(0, module.find('\n'))});

    // Two announcements are due for one unplugging: the device tells its own listeners, and the
    // system object reports the changed list.
    EXPECT_TRUE(waitUntil([&] { return alive.calls() >= 1 && devices.calls() >= 1; }));
    std::uint32_t value = 7;
    // The id of a removed device stays invalid, so even the question whether it is alive answers
    // badObject instead of ok with 0.
    EXPECT_EQ(server->getUInt32(device, isAlive, value), Status::badObject);
    // A listener can still be removed after the object it was registered on has gone.
    EXPECT_EQ(server->removePropertyListener(aliveListener), Status::ok);
    EXPECT_EQ(server->removePropertyListener(devicesListener), Status::ok);
}

TEST(PulseSoundServer, ALostServerIsAStatusNotAHangAndTheBackendReconnects)
{
    PrivatePulseServer pulse; // its own: this one gets killed
    auto server = open(pulse);
    // Made before the server is killed: the same tap and aggregate have to live through the loss
    // and record again at the end.
    TapRecorder recorder(*server, {TapDescription::stereoGlobalExcluding({})});
    const ObjectId oldOutput = deviceOf(*server, PrivatePulseServer::kDefaultSink);
    ListenerCount devices;
    ListenerId listener = kNoListener;
    const PropertyAddress list = globalAddress(Selector::devices);
    ASSERT_EQ(server->addPropertyListener(kSystemObject, {&list, 1}, devices.listener(), listener), Status::ok);

    pulse.kill();

    // Waits for both the lost connection and the announcement, so the calls below are sure to meet
    // the disconnected state.
    ASSERT_TRUE(waitUntil([&] { return !server->connected() && devices.calls() >= 1; }));
    ObjectList none;
    EXPECT_EQ(server->getObjectList(kSystemObject, list, none), Status::serverUnavailable);
    std::string uid;
    // The answers differ by object. The system object still exists and reports the server as
    // unavailable, while the devices of the lost server are gone and their ids are no longer
    // valid.
    EXPECT_EQ(server->getString(oldOutput, globalAddress(Selector::deviceUid), uid), Status::badObject);
    ObjectId tap = kNoObject;
    EXPECT_EQ(server->createProcessTap(TapDescription::stereoGlobalExcluding({}), tap), Status::serverUnavailable);
    std::unique_ptr<IOutputQueue> queue;
    EXPECT_EQ(server->createOutputQueue(StreamFormat::float32(kRate, 2), queue), Status::serverUnavailable);
    // The aggregate has no stream left to drive it, yet its proc must go on being called: more
    // than ten further cycles are expected while the server is down.
    const std::uint64_t cycles = recorder.cycles();
    EXPECT_TRUE(waitUntil([&] { return recorder.cycles() > cycles + 10; })) << "the aggregate stopped calling";

    pulse.start();

    ASSERT_TRUE(waitUntil([&] { return server->connected(); }));
    // The first call announced the loss; the second must report the devices that came back, or a
    // client would keep its empty list.
    EXPECT_TRUE(waitUntil([&] { return devices.calls() >= 2; })) << "the device list came back unannounced";
    const ObjectId newOutput = deviceOf(*server, PrivatePulseServer::kDefaultSink);
    EXPECT_NE(newOutput, kNoObject);
    EXPECT_NE(newOutput, oldOutput) << "ids are never reused";
    // The player starts only now, so the tone can come from nothing but the server that was
    // started again.
    TonePlayer player(pulse, TonePlayer::Options::sine(440));
    recorder.clear();
    EXPECT_TRUE(waitUntil([&] { return amplitudeAt(recorder, 440) > 0.45; })) << "the global tap records again";
    EXPECT_EQ(server->removePropertyListener(listener), Status::ok);
}

// --- record streams the server ends ----------------------------------------------------------------------

struct ServerKind {
    // Serves as the suffix of the test's name, where GoogleTest takes letters, digits and
    // underscores only.
    const char* name;
    // A function rather than a server, so that each server is started only when its own test runs.
    std::function<std::unique_ptr<test::PrivateSoundServer>()> start;
};

class RecordStreamRepair : public testing::TestWithParam<ServerKind> {};

// A user may kill the monitor stream in a mixer, and a session manager may destroy one it could
// not link: the tap's stream is made again at once, and the tap hears again.
TEST_P(RecordStreamRepair, ARecordStreamTheServerEndsIsMadeAgain)
{
    // Declared first and so destroyed last: the recorder, the player and the backend are gone
    // before their server is.
    const std::unique_ptr<test::PrivateSoundServer> sound = GetParam().start();
    auto server = open(*sound);
    test::PlayingTone player(*sound, 440);
    TapRecorder recorder(*server, {TapDescription::stereoGlobalExcluding({})});
    ASSERT_TRUE(waitUntil([&] { return amplitudeAt(recorder, 440) > 0.45; }));

    // The backend's counter runs on over the rounds, so it must read 1 after the first kill and 3
    // after the third. Repeating the kill shows that a stream which was itself a replacement is
    // replaced too.
    for (int kill = 1; kill <= 3; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        std::optional<std::string> stream;
        ASSERT_TRUE(waitUntil([&] {
            // Looked up again in each poll, because an index can go stale before the kill arrives.
            // A failed kill then simply leads to another try with the current stream.
            stream = sound->sourceOutputOf(::getpid());
            return stream && sound->killSourceOutput(*stream);
        })) << "our record stream is there and gets killed";
        // (PipeWire may give the new stream the index of the killed one.)
        EXPECT_TRUE(waitUntil([&] { return server->remadeRecordStreams() == static_cast<std::uint64_t>(kill); }))
            << "made again";
        EXPECT_TRUE(waitUntil([&] { return sound->sourceOutputOf(::getpid()).has_value(); })) << "on the server";
        recorder.clear();
        EXPECT_TRUE(waitUntil([&] { return amplitudeAt(recorder, 440) > 0.45; })) << "the tap hears again";
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, RecordStreamRepair,
                         testing::Values(ServerKind{"PulseAudio", [] { return std::make_unique<PrivatePulseServer>(); }},
                                         ServerKind{"PipeWire",
                                                    [] { return std::make_unique<test::PrivatePipeWireServer>(); }}),
                         [](const testing::TestParamInfo<ServerKind>& info) { return std::string(info.param.name); });

// A device whose record streams the server does not make in time has not started: startDevice
// answers timedOut and leaves nothing running, instead of an aggregate that runs deaf.
TEST(PulseSoundServer, AnAggregateWhoseStreamsTheServerDoesNotMakeDoesNotStart)
{
    PrivatePulseServer pulse; // its own: this one gets paused
    // The short timeout bounds the start that is meant to fail.
    auto server = open(pulse, 300ms);
    TonePlayer player(pulse, TonePlayer::Options::sine(440));
    processOf(*server, player.pid());
    TapDescription description = TapDescription::stereoGlobalExcluding({});
    ObjectId tap = kNoObject;
    ASSERT_EQ(server->createProcessTap(description, tap), Status::ok);
    AggregateDeviceDescription aggregate;
    aggregate.name = "paused";
    aggregate.uid = "com.quavermint.test.paused";
    aggregate.taps = {{description.uuid, true}};

    pulse.pause(); // the record stream is asked for and never made
    ObjectId device = kNoObject;
    // Creating the aggregate and its proc succeeds although the server is paused; the first call
    // that has to wait for an answer is startDevice.
    ASSERT_EQ(server->createAggregateDevice(aggregate, device), Status::ok);
    IoProcId proc = kNoIoProc;
    ASSERT_EQ(server->createIoProc(device, [](ObjectId, const IoTimes&, const BufferList*) {}, proc), Status::ok);
    EXPECT_EQ(server->startDevice(device, proc), Status::timedOut);
    // Starts at 1, so a call that left it untouched would not pass for a stopped device.
    std::uint32_t running = 1;
    EXPECT_EQ(server->getUInt32(device, globalAddress(Selector::isRunning), running), Status::ok);
    EXPECT_EQ(running, 0u) << "nothing runs";
    pulse.resume();

    // The same device and proc are started again, so the failed attempt must have left both usable
    // and not half started.
    EXPECT_EQ(server->startDevice(device, proc), Status::ok) << "the server answers again";
    // The proc is destroyed while it is still started, with no stopDevice before it, and that has
    // to succeed as well.
    EXPECT_EQ(server->destroyIoProc(device, proc), Status::ok);
    EXPECT_EQ(server->destroyAggregateDevice(device), Status::ok);
    EXPECT_EQ(server->destroyProcessTap(tap), Status::ok);
}

TEST(PulseSoundServer, CallsThatNeedAnAnswerTimeOutWhenTheServerStopsAnswering)
{
    PrivatePulseServer pulse; // its own: this one gets paused
    auto server = open(pulse, 300ms);
    // Everything up to the pause is preparation that needs a responsive server or must already be
    // in place, so that initialize() and start() are the calls left to run into the timeout.
    ObjectId loop = deviceOf(*server, PrivatePulseServer::kLoopSource);
    std::unique_ptr<IInputUnit> unit;
    ASSERT_EQ(server->createInputUnit(unit), Status::ok);
    ASSERT_EQ(unit->enableIo(true, false), Status::ok);
    ASSERT_EQ(unit->setDevice(loop), Status::ok);
    ASSERT_EQ(unit->setClientFormat(StreamFormat::float32(kRate, 2)), Status::ok);
    ASSERT_EQ(unit->setInputCallback([](const IoTimes&, std::uint32_t) {}), Status::ok);
    std::unique_ptr<IOutputQueue> queue;
    ASSERT_EQ(server->createOutputQueue(StreamFormat::float32(kRate, 2), queue), Status::ok);

    pulse.pause();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(unit->initialize(), Status::timedOut);
    EXPECT_EQ(queue->start(), Status::timedOut);
    std::string uid;
    // The uid comes from what the backend already knows about the device, so it is there even
    // while the server is silent.
    EXPECT_EQ(server->getString(loop, globalAddress(Selector::deviceUid), uid), Status::ok) << "reads need no answer";
    const auto waited = std::chrono::steady_clock::now() - started;
    pulse.resume();

    // The two timeouts add up to 600 ms, and the rest is slack for a busy machine. A backend that
    // waited 3000 ms for each call, the default of open(), would need 6 s and fail.
    EXPECT_LT(waited, 3s) << "two time-outs of 300 ms";
}

} // namespace
} // namespace quavermint::hal::pulse
