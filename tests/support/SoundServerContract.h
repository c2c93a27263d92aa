/*
 * Runs one set of parameterised tests against any backend, touching it only through ISoundServer
 * and the stage. Each test gets a stage of its own from the parameter's factory. Tests that need
 * audio call record(), which chains tap, aggregate and IO proc and starts the device; runUntil
 * then lets time pass until the figures the IO proc keeps under a mutex meet the test's condition.
 * Each Recording must go through release() before it is destroyed, because the IO proc writes to
 * it through a raw pointer.
 */
#pragma once

// The contract every sound-server backend honours, written once and run against each backend.
// Include this header in exactly one test file per backend and instantiate it there:
//
//     INSTANTIATE_TEST_SUITE_P(Sim, SoundServerContract,
//                              testing::Values(test::ContractBackend{"sim", [] { return makeSimStage(); }}),
//                              test::contractBackendName);
//
// A backend supplies a ContractStage: the server under test plus the few things the tests need
// the outside world to do (play something, change the device list, let time pass).
// Header-only: the including test links the backend's library.
#include "platform/hal/ISoundServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quavermint::test {

// The fixture asks the stage for its server again at each use, so server() must stay valid until
// the stage is destroyed in TearDown.
class ContractStage {
public:
    virtual ~ContractStage() = default;

    // The server under test; it has a default output device.
    virtual hal::ISoundServer& server() = 0;
    // Starts a process that plays a tone (peak at least 0.05) on the default output; returns its
    // pid. The stage ends it when it is destroyed.
    virtual std::int32_t startPlayer() = 0;
    // Adds (true) or removes again (false) an output device, so that the device list changes.
    virtual void changeDeviceList(bool add) = 0;
    // Lets the server's time run until `done` answers true; false when the stage gives up (the sim
    // after a few thousand cycles, a real server after its time-out).
    virtual bool runUntil(const std::function<bool()>& done) = 0;
};

// make is called once per test, so state carries over between tests only if the factory itself
// shares it.
struct ContractBackend {
    const char* name;
    std::function<std::unique_ptr<ContractStage>()> make;
};

// The result ends the test's full name, as in Sim/SoundServerContract.StopIsSynchronous/sim, so
// GoogleTest accepts only letters, digits and underscores here, and two backends in one
// instantiation need different names.
inline std::string contractBackendName(const testing::TestParamInfo<ContractBackend>& info) { return info.param.name; }

class SoundServerContract : public testing::TestWithParam<ContractBackend> {
protected:
    void SetUp() override { stage = GetParam().make(); }
    // Dropping the stage here also ends the player it started, before the next test makes its own
    // stage.
    void TearDown() override { stage.reset(); }

    hal::ISoundServer& server() { return stage->server(); }

    hal::ObjectId defaultOutput()
    {
        // Starts as kNoObject so that a read that fails without writing hands the caller a
        // recognisable "none". EXPECT is used because the ASSERT macros cannot return from a
        // function that has a result.
        std::uint32_t device = hal::kNoObject;
        EXPECT_EQ(server().getUInt32(hal::kSystemObject, hal::globalAddress(hal::Selector::defaultOutputDevice), device),
                  hal::Status::ok);
        return device;
    }

    hal::ObjectId processOf(std::int32_t pid)
    {
        hal::ObjectId object = hal::kNoObject;
        // The status is dropped on purpose: a pid without a process object gives kNoObject, and
        // callers poll until the answer differs from it.
        server().translatePidToProcessObject(pid, object);
        return object;
    }

    // A tap in an aggregate with a running IO proc that keeps the peak and the cycle count.
    struct Recording {
        hal::ObjectId tap = hal::kNoObject;
        hal::ObjectId device = hal::kNoObject;
        hal::IoProcId proc = hal::kNoIoProc;
        // Guards peak, cycles and channels, which the IO proc writes while the test polls them. It
        // also makes the struct immovable, so record() hands it out on the heap.
        std::mutex mutex;
        float peak = 0.0f;
        // Counts cycles with no input too, so it measures elapsed IO and not sound.
        std::uint64_t cycles = 0;
        // Stays 0 until a cycle brings a buffer.
        std::uint32_t channels = 0;
    };

    // Recordings alive at the same time need different suffixes, since the suffix is what tells
    // their aggregate UIDs apart: "all" gives com.quavermint.contract.all. A failed step is
    // reported but does not end the test, so the later steps still run.
    std::unique_ptr<Recording> record(hal::TapDescription description, const std::string& uidSuffix)
    {
        auto recording = std::make_unique<Recording>();
        description.name = "contract";
        description.isPrivate = true;
        EXPECT_EQ(server().createProcessTap(description, recording->tap), hal::Status::ok);
        // The aggregate finds the tap by its uuid and not by its object id, so the description's
        // uuid must be the same one the tap was created with.
        hal::AggregateDeviceDescription aggregate{"contract", "com.quavermint.contract." + uidSuffix, true, false,
                                                  {{description.uuid, true}}};
        EXPECT_EQ(server().createAggregateDevice(aggregate, recording->device), hal::Status::ok);
        // The pointee stays at the same address when the unique_ptr is returned, so the IO proc
        // can keep this pointer until release() destroys the proc.
        Recording* raw = recording.get();
        EXPECT_EQ(server().createIoProc(
                      recording->device,
                      [raw](hal::ObjectId, const hal::IoTimes&, const hal::BufferList* input) {
                          std::lock_guard lock(raw->mutex);
                          // Counted before the input is looked at, so that a tap that hears
                          // nothing still shows that time is passing.
                          ++raw->cycles;
                          if (input == nullptr || input->buffers.empty()) {
                              return;
                          }
                          const hal::AudioBuffer& buffer = input->buffers[0];
                          raw->channels = buffer.channels;
                          // byteSize / 4 is the number of floats across all channels: 512 stereo
                          // frames are 4096 bytes and give 1024 samples. A null data pointer ends
                          // the loop before the first read.
                          for (std::uint32_t i = 0; buffer.data != nullptr && i < buffer.byteSize / 4; ++i) {
                              raw->peak = std::max(raw->peak, std::fabs(buffer.data[i]));
                          }
                      },
                      recording->proc),
                  hal::Status::ok);
        EXPECT_EQ(server().startDevice(recording->device, recording->proc), hal::Status::ok);
        return recording;
    }

    // Undoes record() in reverse, so that nothing is destroyed while something built on it still
    // exists. The stop must also succeed for a device that is already stopped, as
    // StopIsSynchronous calls this after its own stops.
    void release(Recording& recording)
    {
        EXPECT_EQ(server().stopDevice(recording.device, recording.proc), hal::Status::ok);
        EXPECT_EQ(server().destroyIoProc(recording.device, recording.proc), hal::Status::ok);
        EXPECT_EQ(server().destroyAggregateDevice(recording.device), hal::Status::ok);
        EXPECT_EQ(server().destroyProcessTap(recording.tap), hal::Status::ok);
    }

    // Reads under the lock, so it can be called from a runUntil condition while the IO proc is
    // running.
    static std::uint64_t cyclesOf(Recording& recording)
    {
        std::lock_guard lock(recording.mutex);
        return recording.cycles;
    }

    static float peakOf(Recording& recording)
    {
        std::lock_guard lock(recording.mutex);
        return recording.peak;
    }

    std::unique_ptr<ContractStage> stage;
};

TEST_P(SoundServerContract, DefaultOutputIsADeviceWithOutputStreams)
{
    const hal::ObjectId output = defaultOutput();
    // Fatal, because every later check in this test reads from this object.
    ASSERT_NE(output, hal::kNoObject);
    std::uint32_t classId = 0;
    ASSERT_EQ(server().getUInt32(output, hal::globalAddress(hal::Selector::objectClass), classId), hal::Status::ok);
    EXPECT_EQ(classId, static_cast<std::uint32_t>(hal::ClassId::device));
    hal::BufferLayout layout;
    ASSERT_EQ(server().getBufferLayout(output, hal::outputAddress(hal::Selector::streamConfiguration), layout),
              hal::Status::ok);
    EXPECT_GT(layout.totalChannels(), 0u);
    hal::ObjectList streams;
    ASSERT_EQ(server().getObjectList(output, hal::outputAddress(hal::Selector::streams), streams), hal::Status::ok);
    // Each buffer of the layout stands for one stream: a single stereo stream gives one entry of
    // 2, so the comparison is with the number of buffers and not with totalChannels().
    EXPECT_EQ(streams.size(), layout.channelsPerBuffer.size());
    std::string uid;
    std::string name;
    EXPECT_EQ(server().getString(output, hal::globalAddress(hal::Selector::deviceUid), uid), hal::Status::ok);
    EXPECT_EQ(server().getString(output, hal::globalAddress(hal::Selector::name), name), hal::Status::ok);
    EXPECT_FALSE(uid.empty());
    double rate = 0;
    ASSERT_EQ(server().getFloat64(output, hal::globalAddress(hal::Selector::nominalSampleRate), rate), hal::Status::ok);
    EXPECT_GE(rate, 8000.0);
    // The UID must lead back to the same object, so a client can store it and find the device
    // again.
    hal::ObjectId byUid = hal::kNoObject;
    EXPECT_EQ(server().translateUidToDevice(uid, byUid), hal::Status::ok);
    EXPECT_EQ(byUid, output);
    hal::ObjectList devices;
    ASSERT_EQ(server().getObjectList(hal::kSystemObject, hal::globalAddress(hal::Selector::devices), devices),
              hal::Status::ok);
    EXPECT_NE(std::find(devices.begin(), devices.end(), output), devices.end());
}

// The variables start with values such as 1234 and 99 so that a write by a failed read shows up.
// The cases also separate the reasons for failure: missing property, missing object and wrong
// size.
TEST_P(SoundServerContract, FailedReadsSayWhyAndLeaveTheVariableAlone)
{
    const hal::ObjectId output = defaultOutput();
    std::int32_t pid = 1234;
    // The object exists but is a device, which has no pid, so the answer is unknownProperty and
    // not badObject.
    EXPECT_EQ(server().getInt32(output, hal::globalAddress(hal::Selector::processPid), pid), hal::Status::unknownProperty);
    EXPECT_EQ(pid, 1234);
    std::uint32_t value = 99;
    EXPECT_EQ(server().getUInt32(0x7FFFFFF0u, hal::globalAddress(hal::Selector::objectClass), value), hal::Status::badObject);
    // The property exists but holds a string, so it is the size that does not fit. The check on
    // value below covers this read and the one before it.
    EXPECT_EQ(server().getUInt32(output, hal::globalAddress(hal::Selector::name), value), hal::Status::badPropertySize);
    EXPECT_EQ(value, 99u);
    hal::PropertyValue result;
    EXPECT_EQ(server().getProperty(hal::kSystemObject, hal::globalAddress(hal::Selector::translatePidToProcessObject),
                                   {}, result),
              hal::Status::badPropertySize)
        << "translation needs a pid";
    // An unknown pid is an answer and not a failure: the status is ok and the 42 must be
    // overwritten with kNoObject.
    hal::ObjectId nobody = 42;
    EXPECT_EQ(server().translatePidToProcessObject(0x3FFFFFF0, nobody), hal::Status::ok);
    EXPECT_EQ(nobody, hal::kNoObject);
    EXPECT_EQ(server().destroyProcessTap(0x7FFFFFF0u), hal::Status::badObject);
    EXPECT_EQ(server().removePropertyListener(0x7FFFFFFFFFFFull), hal::Status::badObject);
}

TEST_P(SoundServerContract, PlayingProcessIsAProcessObjectPlayingToTheDefaultOutput)
{
    const std::int32_t pid = stage->startPlayer();
    hal::ObjectId process = hal::kNoObject;
    // The process object may appear before its output runs, so both are polled. The last poll
    // leaves the object in process for the checks below.
    ASSERT_TRUE(stage->runUntil([&] {
        process = processOf(pid);
        std::uint32_t playing = 0;
        return process != hal::kNoObject
            && server().getUInt32(process, hal::globalAddress(hal::Selector::processIsRunningOutput), playing)
                == hal::Status::ok
            && playing == 1;
    }));
    std::int32_t readPid = 0;
    EXPECT_EQ(server().getInt32(process, hal::globalAddress(hal::Selector::processPid), readPid), hal::Status::ok);
    EXPECT_EQ(readPid, pid);
    std::string bundle;
    // Only the read has to succeed; the text is not compared, so an empty bundle id passes.
    EXPECT_EQ(server().getString(process, hal::globalAddress(hal::Selector::processBundleId), bundle), hal::Status::ok);
    hal::ObjectList outputs;
    ASSERT_EQ(server().getObjectList(process, hal::outputAddress(hal::Selector::processDevices), outputs),
              hal::Status::ok);
    EXPECT_NE(std::find(outputs.begin(), outputs.end(), defaultOutput()), outputs.end());
    hal::ObjectList processes;
    ASSERT_EQ(server().getObjectList(hal::kSystemObject, hal::globalAddress(hal::Selector::processObjectList), processes),
              hal::Status::ok);
    EXPECT_NE(std::find(processes.begin(), processes.end(), process), processes.end());
}

TEST_P(SoundServerContract, GlobalTapHearsThePlayerAndExcludingItSilencesIt)
{
    const std::int32_t pid = stage->startPlayer();
    // The exclusion list takes process objects and not pids, so the object must exist before the
    // second tap is described. Whether it already plays does not matter yet.
    ASSERT_TRUE(stage->runUntil([&] { return processOf(pid) != hal::kNoObject; }));
    auto all = record(hal::TapDescription::stereoGlobalExcluding({}), "all");
    auto others = record(hal::TapDescription::stereoGlobalExcluding({processOf(pid)}), "others");

    // Silence in the second tap proves something only once the first has heard the player and the
    // second has run for a while, here 20 cycles. The player peaks at 0.05 or more, so 0.01 leaves
    // a margin of five.
    EXPECT_TRUE(stage->runUntil([&] { return peakOf(*all) > 0.01f && cyclesOf(*others) >= 20; }));
    EXPECT_GT(peakOf(*all), 0.01f);
    EXPECT_LT(peakOf(*others), 1e-4f);
    EXPECT_EQ(all->channels, 2u);
    release(*all);
    release(*others);
}

TEST_P(SoundServerContract, AggregateCarriesItsTapsInItsInputScope)
{
    auto recording = record(hal::TapDescription::stereoGlobalExcluding({}), "scopes");
    hal::BufferLayout input;
    hal::BufferLayout output;
    hal::StreamFormat format;
    hal::StreamFormat tapFormat;
    EXPECT_EQ(server().getBufferLayout(recording->device, hal::inputAddress(hal::Selector::streamConfiguration), input),
              hal::Status::ok);
    EXPECT_EQ(server().getBufferLayout(recording->device, hal::outputAddress(hal::Selector::streamConfiguration), output),
              hal::Status::ok);
    EXPECT_EQ(server().getStreamFormat(recording->device, hal::inputAddress(hal::Selector::streamFormat), format),
              hal::Status::ok);
    EXPECT_EQ(server().getStreamFormat(recording->tap, hal::globalAddress(hal::Selector::tapFormat), tapFormat),
              hal::Status::ok);
    // One entry of 2 means a single interleaved stereo buffer; two mono buffers would read {1, 1}
    // and fail.
    EXPECT_EQ(input.channelsPerBuffer, std::vector<std::uint32_t>{2});
    // The aggregate is built from a tap alone, so it has nothing to play to.
    EXPECT_TRUE(output.channelsPerBuffer.empty());
    EXPECT_EQ(format.channels, 2u);
    EXPECT_TRUE(format.isFloat32());
    // A client may therefore take the format from either the tap or the aggregate's input scope.
    EXPECT_EQ(tapFormat, format);
    std::uint32_t classId = 0;
    server().getUInt32(recording->device, hal::globalAddress(hal::Selector::objectClass), classId);
    EXPECT_EQ(classId, static_cast<std::uint32_t>(hal::ClassId::aggregateDevice));
    release(*recording);
}

TEST_P(SoundServerContract, StopIsSynchronous)
{
    auto recording = record(hal::TapDescription::stereoGlobalExcluding({}), "stop");
    // The proc must have been running, or an unchanged count after the stop would prove nothing.
    ASSERT_TRUE(stage->runUntil([&] { return cyclesOf(*recording) >= 3; }));
    ASSERT_EQ(server().stopDevice(recording->device, recording->proc), hal::Status::ok);
    const std::uint64_t atStop = cyclesOf(*recording);
    // The condition is never true, so the stage runs until it gives up, which gives a late cycle
    // the longest chance to appear. The false result is expected and ignored.
    stage->runUntil([&] { return false; });
    EXPECT_EQ(cyclesOf(*recording), atStop) << "no cycle after stop returned";
    EXPECT_EQ(server().stopDevice(recording->device, recording->proc), hal::Status::ok) << "stopping twice is harmless";
    release(*recording);
}

TEST_P(SoundServerContract, ListenersHearDeviceListChangesAndMayRemoveThemselves)
{
    const hal::PropertyAddress devices = hal::globalAddress(hal::Selector::devices);
    // Atomic because the listener may be called on a thread of the server's while the test polls.
    std::atomic<int> calls{0};
    hal::ListenerId id = hal::kNoListener;
    // Starts as something other than ok, so that ok can only come from the removal inside the
    // listener.
    std::atomic<hal::Status> removal{hal::Status::unspecified};
    ASSERT_EQ(server().addPropertyListener(hal::kSystemObject, std::span(&devices, 1),
                                           [&](hal::ObjectId object, std::span<const hal::PropertyAddress> changed) {
                                               EXPECT_EQ(object, hal::kSystemObject);
                                               // The listener is registered for one address, so a
                                               // notification can name only that one.
                                               EXPECT_EQ(changed.size(), 1u);
                                               // fetch_add returns the count before the call, so
                                               // only the first call removes the listener. A second
                                               // call would just raise the count to 2 and fail the
                                               // final check.
                                               if (calls.fetch_add(1) == 0) {
                                                   removal = server().removePropertyListener(id);
                                               }
                                           },
                                           id),
              hal::Status::ok);
    stage->changeDeviceList(true);
    // Waits for the removal as well as the call, so that the second change happens with the
    // listener already gone.
    ASSERT_TRUE(stage->runUntil([&] { return calls.load() >= 1 && removal.load() == hal::Status::ok; }));
    stage->changeDeviceList(false);
    // Runs the stage to its limit so that a stray notification for the second change has time to
    // arrive.
    stage->runUntil([&] { return false; });
    EXPECT_EQ(calls.load(), 1) << "nothing after the listener removed itself";
}

TEST_P(SoundServerContract, MicrophoneRequestIsAnsweredOnAnotherThread)
{
    std::atomic<bool> answered{false};
    std::atomic<bool> sameThread{false};
    const auto caller = std::this_thread::get_id();
    // The answer itself is ignored: granted or refused, only its arrival and its thread count.
    server().requestMicrophoneAccess([&](bool) {
        // Stored before answered, so that once the test sees answered the thread comparison is
        // already in place.
        sameThread = std::this_thread::get_id() == caller;
        answered = true;
    });
    ASSERT_TRUE(stage->runUntil([&] { return answered.load(); }));
    EXPECT_FALSE(sameThread.load());
}

} // namespace quavermint::test
