#pragma once

#include "platform/hal/CallGate.h"
#include "platform/hal/ISoundServer.h"
#include "platform/hal/PropertyNotifier.h"
#include "platform/hal/sim/SimFailures.h"
#include "platform/hal/sim/SimSpecs.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quavermint::hal::sim {

class SimInputUnit;
class SimOutputQueue;

// A simulated sound server: a deterministic, in-process world of devices and processes that a
// test builds in a few lines and then drives, and that answers as an ISoundServer.
//
//     SimWorld world;
//     ObjectId speakers = world.addDevice(DeviceSpec::output("Speakers", "sim.speakers"));
//     world.setDefaultOutput(speakers);
//     world.addProcess({.pid = 501, .bundleId = "com.spotify.client", .playing = true});
//     MyCapture capture(world);   // takes an ISoundServer&
//     world.runCycles(10);        // ten IO cycles, callbacks on this thread
//
// The audio model: every playing process renders its Signal onto its output devices' channels.
// - A stereo global tap hears, in stereo, every playing process it does not exclude (and this
//   process's own output queues), each from its first output device: on a device of N > 2
//   channels, even channels fold into the left and odd ones into the right, scaled by 2/N, so
//   audio on one pair comes out N/2 quieter; a mono device feeds both sides.
// - A stereo mixdown of processes does the same for the listed processes only.
// - A device-stream tap hears that output stream's channels exactly as the device plays them
//   (all processes on the device but the excluded ones, or only the listed ones).
// - A tap of a world where capture is not allowed, a deaf tap and a destroyed tap hear zeros.
//
// Time: a simulated clock that only moves when the test calls advance()/runCycles() (the IO
// callbacks then run on the calling thread, one at a time, in time order) or while the real-time
// clock thread runs (startRealtimeClock; callbacks on that thread). Host times of IO cycles are
// the host clock at the world's creation plus the simulated time, so they look like real ones.
//
// Notifications: every change a test makes, and every change a client makes through the server,
// is announced to listeners on a notification thread; drainNotifications() waits for them, and for
// the microphone requests answered so far.
//
// Thread-safety: every member may be called from any thread. Clients' units, queues, taps,
// aggregates, IO procs and listeners must be gone before the world is destroyed.
class SimWorld final : public ISoundServer {
public:
    struct Options {
        std::int32_t selfPid = 0;                        // 0: this process's pid
        std::string selfBundleId = "com.quavermint.daemon"; // the process object of our own output
        TapCapabilities tapCapabilities{};
    };

    SimWorld();
    explicit SimWorld(Options options);
    ~SimWorld() override;
    SimWorld(const SimWorld&) = delete;
    SimWorld& operator=(const SimWorld&) = delete;

    // --- devices ------------------------------------------------------------------------------
    ObjectId addDevice(DeviceSpec spec);
    // Unplugs the device: isAlive 0 is announced, then it leaves the device list (and the defaults,
    // which move to the first remaining device with streams in that scope). Its IO stops.
    void removeDevice(ObjectId device);
    void renameDevice(ObjectId device, std::string name);
    void setDefaultInput(ObjectId device);  // kNoObject: none
    void setDefaultOutput(ObjectId device); // kNoObject: none
    void setDeviceSampleRate(ObjectId device, double rate);
    void setDeviceHidden(ObjectId device, std::optional<std::uint32_t> hidden);
    void setDeviceLatency(ObjectId device, std::uint32_t latencyFrames);
    void setPreferredStereo(ObjectId device, StereoPair pair);
    // A new output stream layout (channels per stream): new stream objects are made.
    void setOutputStreams(ObjectId device, std::vector<std::uint32_t> channelsPerStream);
    void setInputStreams(ObjectId device, std::vector<std::uint32_t> channelsPerStream);
    void setDeviceInputSignal(ObjectId device, Signal signal);
    // A stalled device (also an aggregate over taps) stops calling its IO procs and input units;
    // a stalled default output stops playing output queues (their sample time stands still).
    void setDeviceStalled(ObjectId device, bool stalled);
    // An aggregate whose IO procs get a null input list each cycle (true) or their buffers.
    void setNullInput(ObjectId aggregate, bool nullInput);

    // --- processes ----------------------------------------------------------------------------
    ObjectId addProcess(ProcessSpec spec);
    // The process quits: its running state drops, then it leaves the process list.
    void removeProcess(ObjectId process);
    void setPlaying(ObjectId process, bool playing);
    void setProcessDevices(ObjectId process, std::vector<ObjectId> outputDevices);
    void setProcessChannels(ObjectId process, std::vector<std::uint32_t> channels);
    void setProcessSignal(ObjectId process, Signal signal);
    // kNoObject when no process has that pid.
    ObjectId processObjectOf(std::int32_t pid) const;
    // The process object of this process (owner of output queues).
    ObjectId selfProcess() const { return selfProcess_; }

    // --- permission and taps ------------------------------------------------------------------
    // false: every tap delivers zeros (the user refused capture); taps are still created.
    void setCaptureAllowed(bool allowed);
    void setTapDeaf(ObjectId tap, bool deaf);
    void setTapCapabilities(TapCapabilities capabilities);
    void setMicrophoneAuthorization(MicrophoneAuthorization authorization);
    // How requestMicrophoneAccess answers: with a value, at once (on a new thread) and the
    // authorization becomes authorized / denied; nullopt (the default), requests wait for
    // answerMicrophoneRequests().
    void setMicrophoneRequestAnswer(std::optional<bool> granted);
    // Answers every waiting request, each on a thread of its own, and sets the authorization.
    void answerMicrophoneRequests(bool granted);
    std::size_t pendingMicrophoneRequests() const;

    // --- failures -----------------------------------------------------------------------------
    // Makes matching calls answer `status` (times < 0: always). Example: the next listener on the
    // default output fails once:
    //     world.failCall(SimCall::addPropertyListener, Status::unspecified,
    //                    {.object = kSystemObject, .selector = Selector::defaultOutputDevice, .scope = {}}, 1);
    void failCall(SimCall call, Status status, FailureMatch match = {}, int times = -1);
    void clearFailures();

    // --- clock --------------------------------------------------------------------------------
    // Moves simulated time on by `duration`, running every IO cycle that falls due, on this thread.
    // One advance at a time (a second caller waits). Not from inside a callback of this world.
    void advance(std::chrono::nanoseconds duration);
    // Moves time on by `cycles` IO cycles of `device` (kNoObject: the first running aggregate or
    // input unit's device; 512 frames at 48 kHz when nothing runs).
    void runCycles(unsigned cycles, ObjectId device = kNoObject);
    // A thread that keeps simulated time level with real time, ticking every `tick`.
    void startRealtimeClock(std::chrono::milliseconds tick = std::chrono::milliseconds(5));
    void stopRealtimeClock();
    std::chrono::nanoseconds simulatedTime() const;
    // Where the last advance() ended: every IO cycle due by then has run. A thread that waits for
    // simulated time to pass a deadline waits for this, not for simulatedTime(), so that it never
    // looks while the cycle that falls due on the deadline is still to run.
    std::chrono::nanoseconds settledTime() const;

    // --- observation --------------------------------------------------------------------------
    // Waits until every notification announced so far has been delivered and every microphone
    // request answered so far has had its answer. Not from inside a microphone answer for others.
    void drainNotifications();
    std::size_t liveTaps() const;
    std::size_t liveAggregateDevices() const;
    std::size_t liveIoProcs() const;
    std::size_t liveInputUnits() const;
    std::size_t liveOutputQueues() const;
    std::size_t liveListeners() const;
    // IO cycles delivered to `device`'s IO procs or input units so far.
    std::uint64_t ioCycles(ObjectId device) const;

    // --- ISoundServer -------------------------------------------------------------------------
    std::string backendName() const override { return "sim"; }
    bool hasProperty(ObjectId object, const PropertyAddress& address) const override;
    Status isPropertySettable(ObjectId object, const PropertyAddress& address, bool& settable) const override;
    Status getProperty(ObjectId object, const PropertyAddress& address, const PropertyValue& qualifier,
                       PropertyValue& value) const override;
    Status setProperty(ObjectId object, const PropertyAddress& address, const PropertyValue& value) override;
    Status addPropertyListener(ObjectId object, std::span<const PropertyAddress> addresses, PropertyListener listener,
                               ListenerId& id) override;
    Status addQueuePropertyListener(ObjectId object, std::span<const PropertyAddress> addresses,
                                    ListenerPoster poster, PropertyListener listener, ListenerId& id) override;
    Status removePropertyListener(ListenerId id) override;
    TapCapabilities tapCapabilities() const override;
    Status createProcessTap(const TapDescription& description, ObjectId& tap) override;
    Status destroyProcessTap(ObjectId tap) override;
    Status createAggregateDevice(const AggregateDeviceDescription& description, ObjectId& device) override;
    Status destroyAggregateDevice(ObjectId device) override;
    Status createIoProc(ObjectId device, IoProc proc, IoProcId& id) override;
    Status destroyIoProc(ObjectId device, IoProcId id) override;
    Status startDevice(ObjectId device, IoProcId id) override;
    Status stopDevice(ObjectId device, IoProcId id) override;
    Status createInputUnit(std::unique_ptr<IInputUnit>& unit) override;
    Status createOutputQueue(const StreamFormat& format, std::unique_ptr<IOutputQueue>& queue) override;
    MicrophoneAuthorization microphoneAuthorization() const override;
    void requestMicrophoneAccess(std::function<void(bool granted)> done) override;

private:
    friend class SimInputUnit;
    friend class SimOutputQueue;

    struct Stream {
        ObjectId id = kNoObject;
        ObjectId device = kNoObject;
        bool input = false;
        std::uint32_t firstChannel = 0; // 0-based within the device and scope
        std::uint32_t channels = 0;
    };
    struct Device {
        ObjectId id = kNoObject;
        DeviceSpec spec;
        std::vector<ObjectId> inputStreams;
        std::vector<ObjectId> outputStreams;
        bool stalled = false;
        // Aggregates over taps only:
        bool overTaps = false;
        bool nullInput = false;
        AggregateDeviceDescription description;
        std::vector<ObjectId> taps; // by position; kNoObject once a tap is destroyed
    };
    struct Process {
        ObjectId id = kNoObject;
        ProcessSpec spec;
        bool self = false;
    };
    struct Tap {
        ObjectId id = kNoObject;
        TapDescription description;
        StreamFormat format;
        bool deaf = false;
    };
    struct IoProcState {
        IoProcId id = kNoIoProc;
        ObjectId device = kNoObject;
        IoProc proc;
        CallGate gate;
        bool running = false;
        std::int64_t startSample = 0; // device frames at start
        std::uint64_t cycles = 0;     // cycles delivered since start
        // Rendered by the clock thread, read by the proc during its call.
        std::vector<std::vector<float>> tapData;
        std::vector<AudioBuffer> buffers;
    };
    struct InputUnitState {
        std::uint64_t id = 0;
        ObjectId device = kNoObject;
        std::optional<StreamFormat> format;
        InputCallback callback;
        CallGate gate;
        bool initialized = false;
        bool running = false;
        std::int64_t startSample = 0;
        std::uint64_t cycles = 0;
        // The cycle being delivered: written by the clock thread before the call, read by render().
        std::vector<float> cycleData;
        std::uint32_t cycleFrames = 0;
        std::atomic<bool> inCycle{false};
    };
    struct OutputQueueState {
        std::uint64_t id = 0;
        StreamFormat format;
        std::vector<float> samples;
        bool playing = false;
        std::int64_t playedNanos = 0; // time the default output has played since start
    };
    // A cycle that falls due, found under the lock and run without it.
    struct DueCycle {
        std::int64_t dueNanos = 0;
        std::shared_ptr<IoProcState> ioProc;
        std::shared_ptr<InputUnitState> inputUnit;
    };

    // Waits one tick of the real-time clock, or less when it is stopped; false once stopped.
    bool pauseRealtimeClock(std::chrono::milliseconds tick);
    // Joins the threads of the microphone answers given so far (but the caller's own).
    void joinMicrophoneAnswers();

    // Mutation helpers (mutex_ held).
    ObjectId newId() { return nextId_++; }
    void makeStreams(Device& device, bool input);
    void dropStreams(Device& device, bool input);
    ObjectId firstDeviceWith(bool input) const;
    void announce(ObjectId object, std::vector<PropertyAddress> changed);
    Device* findDevice(ObjectId id);
    const Device* findDevice(ObjectId id) const;
    const Device* findDeviceByUid(const std::string& uid) const;
    Process* findProcess(ObjectId id);
    const Process* findProcess(ObjectId id) const;

    // Properties (mutex_ held).
    Status readProperty(ObjectId object, const PropertyAddress& address, const PropertyValue& qualifier,
                        PropertyValue& value) const;
    Status readSystem(const PropertyAddress& address, const PropertyValue& qualifier, PropertyValue& value) const;
    Status readDevice(const Device& device, const PropertyAddress& address, PropertyValue& value) const;
    Status readStream(const Stream& stream, const PropertyAddress& address, PropertyValue& value) const;
    Status readProcess(const Process& process, const PropertyAddress& address, PropertyValue& value) const;
    Status readTap(const Tap& tap, const PropertyAddress& address, PropertyValue& value) const;
    bool settable(ObjectId object, const PropertyAddress& address) const;
    std::vector<ObjectId> outputDevicesOf(const Process& process) const;
    std::uint32_t outputChannelsOf(const Device& device) const;
    StreamFormat tapFormatFor(const TapDescription& description) const;
    Status addListener(ObjectId object, std::span<const PropertyAddress> addresses, PropertyListener listener,
                       ListenerPoster poster, ListenerId& id);

    // Audio (mutex_ held).
    void renderTap(ObjectId tapId, std::uint32_t channels, double rate, std::int64_t firstSample,
                   std::uint32_t frames, float* out) const;
    void addSourceToTap(const Tap& tap, const Process& process, std::uint32_t channels, double rate,
                        std::int64_t firstSample, std::uint32_t frames, float* out) const;
    void addQueuesToTap(const Tap& tap, std::uint32_t channels, double rate, std::int64_t firstSample,
                        std::uint32_t frames, float* out) const;
    void prepareIoCycle(IoProcState& state, const Device& device);
    void prepareInputCycle(InputUnitState& state, const Device& device);
    std::optional<DueCycle> nextDueCycle(std::int64_t limitNanos) const;
    void moveTimeTo(std::int64_t nanos);
    IoTimes timesOf(std::int64_t firstSample, double rate) const;
    std::int64_t sampleAt(std::int64_t nanos, double rate) const;
    std::int64_t nanosAtSample(std::int64_t sample, double rate) const;
    void stopIoProcsOf(ObjectId device, std::vector<std::shared_ptr<IoProcState>>& stopped);

    // Used by the units and queues.
    void registerInputUnit(const std::shared_ptr<InputUnitState>& state);
    void unregisterInputUnit(std::uint64_t id);
    void registerOutputQueue(const std::shared_ptr<OutputQueueState>& state);
    void unregisterOutputQueue(std::uint64_t id);
    void updateSelfPlaying(); // mutex_ held

    const Options options_;
    const HostTime hostBase_; // host time at simulated time 0
    mutable FailurePlan failures_; // checked by const reads too

    mutable std::mutex mutex_; // guards everything below
    ObjectId nextId_ = kSystemObject + 1;
    std::map<ObjectId, Device> devices_;
    std::map<ObjectId, Stream> streams_;
    std::map<ObjectId, Process> processes_;
    std::map<ObjectId, Tap> taps_;
    std::map<IoProcId, std::shared_ptr<IoProcState>> ioProcs_;
    std::map<std::uint64_t, std::shared_ptr<InputUnitState>> inputUnits_;
    std::map<std::uint64_t, std::shared_ptr<OutputQueueState>> outputQueues_;
    std::map<ObjectId, std::uint64_t> cyclesPerDevice_;
    std::vector<ObjectId> deviceOrder_;
    std::vector<ObjectId> processOrder_;
    ObjectId defaultInput_ = kNoObject;
    ObjectId defaultOutput_ = kNoObject;
    ObjectId selfProcess_ = kNoObject;
    std::uint64_t nextHandle_ = 1; // IO proc, input unit and output queue ids
    bool captureAllowed_ = true;
    TapCapabilities capabilities_;
    MicrophoneAuthorization microphone_ = MicrophoneAuthorization::authorized;
    std::optional<bool> microphoneAnswer_;
    std::vector<std::function<void(bool)>> waitingMicrophoneRequests_;
    std::int64_t nowNanos_ = 0;

    std::mutex clockMutex_; // one advance() at a time
    std::atomic<std::int64_t> settledNanos_{0};
    std::atomic<bool> realtimeRunning_{false};
    std::mutex realtimeMutex_;             // with realtimeStopped_: a stop cuts the tick's pause short
    std::condition_variable realtimeStopped_;
    std::thread realtimeThread_;
    std::vector<std::thread> answerThreads_; // microphone answers; joined at destruction (mutex_)

    // Last, so that it is destroyed first: its thread stops before the state listeners read.
    PropertyNotifier notifier_;
};

} // namespace quavermint::hal::sim
