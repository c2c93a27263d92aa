#pragma once

#include "platform/hal/ISoundServer.h"
#include "platform/hal/PropertyNotifier.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// libpulse's types, declared only: no header outside this backend's sources sees <pulse/...>.
struct pa_context;
struct pa_server_info;
struct pa_sink_info;
struct pa_sink_input_info;
struct pa_source_info;
struct pa_source_output_info;
struct pa_time_event;
struct pa_mainloop_api;
struct timeval;

namespace quavermint::hal::pulse {

class AggregateIo;
class PulseLoop;
struct DeviceRecord;
struct ProcessRecord;
struct PulseMirror;
struct RecordStream;
struct StreamWish;

struct PulseOptions {
    // The server to talk to; empty: libpulse's own choice (PULSE_SERVER, then the user's runtime
    // folder). Never spawns a server.
    std::string server;
    // "application.id" of this process's streams; empty: "com.quavermint." + the program's name
    // without the "Quavermint" prefix, lower case ("QuavermintDaemon" -> "com.quavermint.daemon",
    // "Quavermint" -> "com.quavermint.app").
    std::string applicationId;
    std::string applicationName = "Quavermint";
    std::chrono::milliseconds connectTimeout{5000};  // opening: connection and first state
    std::chrono::milliseconds requestTimeout{3000};  // every later wait for the server
    std::chrono::milliseconds reconnectInterval{500}; // between attempts after a lost connection
    std::uint32_t ioCycleFrames = 512;                 // frames per aggregate IO cycle
    // An aggregate whose streams all record from one sink runs its cycles as they deliver (no
    // timer, no jitter reserve); streams on different sinks run on the clock.
    bool pushWithinOneSink = true;
};

// Opens the Linux sound server (PulseAudio, or PipeWire's PulseAudio server) through libpulse.
// Blocks while it connects and reads the server's state. Throws SoundServerUnavailable when the
// server cannot be reached in time.
std::shared_ptr<ISoundServer> openPulseSoundServer();
std::shared_ptr<ISoundServer> openPulseSoundServer(PulseOptions options);

// The pulse backend (see ISoundServer.h for the model and the per-call notes).
//
// State: a mirror of the server (sinks, sources, sink inputs, source outputs, defaults) kept by
// the server's subscription events on the pa main loop; every property read answers from it, so
// reads never wait for the server. Each change is compared with the values before it and only
// what changed is announced, on the notification thread of a PropertyNotifier.
//
// Taps and aggregates are ours: an aggregate keeps one record stream per thing its taps hear
// (a whole monitor, or one sink input through pa_stream_set_monitor_stream), reconciled with the
// mirror after every change, and an AggregateIo that runs its IO procs on a real-time thread.
//
// Record streams the server ends (a user kills one in a mixer; a session manager destroys one it
// could not link) are made again after a short pause, which grows while the new ones end before
// they deliver; the log says so. The mirror's reconcile cannot be left to do it: PipeWire's server
// announces the removal of the stream before the stream's own end reaches us. startDevice answers only once the server has made every record
// stream the taps should record, and timedOut when it has not within requestTimeout.
//
// Connection loss: every object of the server goes away (devices announce isAlive 0, the lists
// change), server reads answer serverUnavailable and the backend tries to connect again every
// reconnectInterval; once back, the mirror is filled again, the same lists are announced, and
// aggregates record again (global and device taps; a process tap's processes are gone for good).
//
// Locks, in the order they nest: the pa main loop lock, then mutex_. pa callbacks run on the loop
// thread with the loop lock held; IO threads take neither.
class PulseSoundServer final : public ISoundServer {
public:
    // Throws SoundServerUnavailable when the server cannot be reached within connectTimeout.
    explicit PulseSoundServer(PulseOptions options);
    ~PulseSoundServer() override;
    PulseSoundServer(const PulseSoundServer&) = delete;
    PulseSoundServer& operator=(const PulseSoundServer&) = delete;

    // --- observation (tests, diagnostics) -------------------------------------------------------
    bool connected() const;
    // Waits until every notification announced so far has been delivered.
    void drainNotifications();
    std::size_t liveTaps() const;
    std::size_t liveAggregateDevices() const;
    std::size_t liveRecordStreams() const; // record streams of all aggregates
    // Record streams made again after the server ended them, since the backend opened.
    std::uint64_t remadeRecordStreams() const;
    // Whether an aggregate's cycles run on the clock out of a jitter reserve (false for an unknown
    // device), and how many of its cycles its streams pushed as they delivered.
    bool cyclesOnClock(ObjectId aggregate) const;
    std::uint64_t pushedCycles(ObjectId aggregate) const;
    std::size_t liveListeners() const;
    const std::string& applicationId() const { return applicationId_; }

    // --- ISoundServer ---------------------------------------------------------------------------
    std::string backendName() const override { return "pulse"; }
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
    friend class PulseInputUnit;
    friend class PulseOutputQueue;
    friend struct PulseCallbacks; // the pa callbacks (PulseSoundServer.cpp)
    friend struct RecordStreamCallbacks; // the record streams' pa callbacks (PulseSoundServerTaps.cpp)

    struct Tap {
        ObjectId id = kNoObject;
        TapDescription description;
        StreamFormat format; // at creation; the stereo kinds follow the default output's rate
    };
    struct Aggregate {
        ObjectId id = kNoObject;
        AggregateDeviceDescription description;
        std::vector<ObjectId> taps;      // by position; kNoObject once a tap is destroyed
        std::vector<ObjectId> streamIds; // one input stream object per tap
        std::vector<std::uint32_t> channels;
        std::unique_ptr<AggregateIo> io;
        // Loop lock: the record streams and whether they run (uncorked).
        std::vector<std::unique_ptr<RecordStream>> streams;
        bool streamsRunning = false;
    };
    using Snapshot = std::map<ObjectId, std::vector<std::pair<PropertyAddress, PropertyValue>>>;

    // --- connection (PulseSoundServer.cpp); loop thread or loop lock held ----------------------
    bool connectContext();
    void contextReady();
    void contextLost();
    void scheduleReconnect();
    void requestFullState();
    void loadStep(bool succeeded); // one part of the full state arrived
    void onEvent(std::uint32_t facility, std::uint32_t type, std::uint32_t index);
    void updateServer(const pa_server_info& info);
    void updateSink(std::uint32_t index, const pa_sink_info* info);
    void updateSource(std::uint32_t index, const pa_source_info* info);
    void updateSinkInput(std::uint32_t index, const pa_sink_input_info* info);
    void updateSourceOutput(std::uint32_t index, const pa_source_output_info* info);
    void syncProcesses(); // mutex_ held: process records follow the client streams
    void afterMirrorChange(const Snapshot& before); // mutex_ held: announce, reconcile
    std::string defaultApplicationId() const;

    // --- properties (PulseSoundServerProperties.cpp); mutex_ held -------------------------------
    Status readProperty(ObjectId object, const PropertyAddress& address, const PropertyValue& qualifier,
                        PropertyValue& value) const;
    Status readSystem(const PropertyAddress& address, const PropertyValue& qualifier, PropertyValue& value) const;
    Status readDevice(const DeviceRecord& device, const PropertyAddress& address, PropertyValue& value) const;
    Status readDeviceStream(const DeviceRecord& device, const PropertyAddress& address,
                            PropertyValue& value) const;
    Status readProcess(const ProcessRecord& process, const PropertyAddress& address, PropertyValue& value) const;
    Status readTap(const Tap& tap, const PropertyAddress& address, PropertyValue& value) const;
    Status readAggregate(const Aggregate& aggregate, const PropertyAddress& address, PropertyValue& value) const;
    Status readAggregateStream(const Aggregate& aggregate, std::size_t position, const PropertyAddress& address,
                               PropertyValue& value) const;
    bool objectExists(ObjectId object) const;
    Snapshot snapshot() const;
    void announceChanges(const Snapshot& before);
    StreamFormat tapFormatNow(const Tap& tap) const;
    const Aggregate* aggregateByStream(ObjectId streamId, std::size_t& position) const;
    const Aggregate* aggregateByUid(const std::string& uid) const;

    // --- taps and aggregates (PulseSoundServerTaps.cpp) -----------------------------------------
    // Loop lock and mutex_ held: brings every aggregate's record streams in line with its taps.
    void reconcileStreams();
    void reconcile(Aggregate& aggregate);
    std::vector<StreamWish> wishesFor(const Aggregate& aggregate) const;
    void wishesForTap(std::size_t position, const Tap& tap, double rate, std::vector<StreamWish>& wishes) const;
    void openRecordStream(Aggregate& aggregate, const StreamWish& wish);
    void closeRecordStream(RecordStream& stream);
    void setStreamsRunning(Aggregate& aggregate, bool running);
    // Loop lock held (the loop thread): a record stream became ready or ended.
    void recordStreamReady();
    void recordStreamEnded(RecordStream& stream);
    // Loop lock held: the streams that ended are made again after the current pause.
    void scheduleStreamRepair();
    static void onRepairTimer(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* self);
    // Loop lock and mutex_ held: the server has made every stream the aggregate's taps should record.
    bool streamsReady(const Aggregate& aggregate) const;
    // No lock held: waits until streamsReady or requestTimeout (timedOut).
    Status awaitRecordStreams(const Aggregate& aggregate);
    // Real-time priority for the loop thread while some aggregate's cycles run on the clock.
    void updateLoopPriority();
    Aggregate* findAggregate(ObjectId id);

    ObjectId newId() { return nextId_++; } // mutex_ held
    void shutdown();

    const PulseOptions options_;
    const std::string applicationId_;
    std::unique_ptr<PulseLoop> loop_;

    // Loop lock.
    pa_context* context_ = nullptr;
    pa_context* deadContext_ = nullptr; // a failed context, released by the reconnect timer
    pa_time_event* reconnectTimer_ = nullptr;
    pa_time_event* repairTimer_ = nullptr; // record streams that ended are made again when it fires
    // Record streams that ended (or could not be sent) before they delivered, since one delivered:
    // how long the next repair waits.
    unsigned failedStreams_ = 0;
    int pendingLoads_ = 0;    // parts of the full state still to come
    bool loadFailed_ = false; // a part of the full state could not be read
    bool closing_ = false;
    Snapshot loadBefore_; // the state before a (re)load began, announced against when it ends

    mutable std::mutex mutex_; // guards everything below
    std::unique_ptr<PulseMirror> mirror_;
    bool connected_ = false;      // the context is ready and the mirror filled
    bool firstAttemptOver_ = false; // the first connection succeeded or failed (the constructor waits)
    std::string lastError_;         // why the last connection failed
    std::condition_variable connectionChanged_;
    std::uint64_t streamEvents_ = 0; // record streams that became ready or ended
    std::uint64_t remadeStreams_ = 0; // record streams the repair opened again
    std::condition_variable streamsChanged_;
    ObjectId nextId_ = kSystemObject + 1;
    std::map<ObjectId, Tap> taps_;
    // Shared so that a call working on one outside the locks keeps it alive (its IO thread is
    // joined when the last owner lets go).
    std::map<ObjectId, std::shared_ptr<Aggregate>> aggregates_;
    IoProcId nextIoProc_ = 1;

    // Last, so that it goes first: its thread stops before the state that listeners read.
    PropertyNotifier notifier_;
};

} // namespace quavermint::hal::pulse
