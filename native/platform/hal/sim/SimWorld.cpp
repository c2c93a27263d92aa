/*
 * Keeps the tables of a simulated sound server (devices with their streams, client processes) and
 * changes them on request the way hardware and apps would. A typical change takes mutex_, looks
 * the object up by id, edits its spec and announces the property addresses that changed, so
 * listeners hear of it through notifier_. An id that is not in the table is mostly ignored without
 * an error. The lookup and stream helpers at the end take no lock themselves and rely on their
 * caller holding it. Microphone answers run on threads of their own, which drainNotifications and
 * the destructor join.
 */
#include "platform/hal/sim/SimWorld.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

namespace quavermint::hal::sim {

namespace {
// "com.quavermint.daemon" gives "daemon"; an id without a dot comes back whole, and one that ends
// in a dot gives an empty string.
std::string lastComponent(const std::string& bundleId)
{
    const auto dot = bundleId.rfind('.');
    return dot == std::string::npos ? bundleId : bundleId.substr(dot + 1);
}
} // namespace

SimWorld::SimWorld() : SimWorld(Options{}) {}

// Registers the calling process as the first process object, so it leads processOrder_. Nothing is
// announced, since no listener can exist during construction.
SimWorld::SimWorld(Options options)
    : options_(std::move(options)), hostBase_(hostTimeNow()), capabilities_(options_.tapCapabilities)
{
    Process self;
    self.id = newId();
    self.self = true;
    // A selfPid of 0 stands for the real pid, while the parent pid is the real one in either case.
    self.spec.pid = options_.selfPid != 0 ? options_.selfPid : static_cast<std::int32_t>(::getpid());
    self.spec.parentPid = static_cast<std::int32_t>(::getppid());
    self.spec.bundleId = options_.selfBundleId;
    self.spec.name = lastComponent(options_.selfBundleId);
    self.spec.signal = Signal::silence(); // its output queues play their own buffers
    // The id is copied out before self is moved into the table.
    selfProcess_ = self.id;
    processOrder_.push_back(self.id);
    processes_.emplace(self.id, std::move(self));
}

SimWorld::~SimWorld()
{
    // The clock stops before anything is torn down, so that it does not run on members that are
    // going away. The answer threads must then be joined, because destroying a joinable
    // std::thread ends the program. Requests still waiting for an answer are dropped without their
    // callback being called.
    stopRealtimeClock();
    joinMicrophoneAnswers();
}

// --- devices ------------------------------------------------------------------------------------

ObjectId SimWorld::addDevice(DeviceSpec spec)
{
    // The device gets its id before its streams do, and each stream stores that id as its owner.
    // Adding a device leaves both defaults as they are, even when it is the first one;
    // setDefaultInput and setDefaultOutput choose them.
    std::lock_guard lock(mutex_);
    Device device;
    device.id = newId();
    device.spec = std::move(spec);
    makeStreams(device, true);
    makeStreams(device, false);
    const ObjectId id = device.id;
    devices_.emplace(id, std::move(device));
    deviceOrder_.push_back(id);
    announce(kSystemObject, {globalAddress(Selector::devices)});
    return id;
}

// Works in two stages: under the lock the device leaves every table and its IO procs are collected
// in stopped, then their gates are closed with the lock released. The shared pointers keep the
// proc states alive between the two stages.
void SimWorld::removeDevice(ObjectId id)
{
    std::vector<std::shared_ptr<IoProcState>> stopped;
    {
        std::lock_guard lock(mutex_);
        Device* device = findDevice(id);
        if (device == nullptr) {
            return;
        }
        // Announced while the device is still in the table; the changed device list follows only
        // after the erase.
        announce(id, {globalAddress(Selector::isAlive)});
        stopIoProcsOf(id, stopped);
        dropStreams(*device, true);
        dropStreams(*device, false);
        devices_.erase(id);
        std::erase(deviceOrder_, id);
        for (auto& [processId, process] : processes_) {
            // A process that named only this device ends up with an empty list, which
            // outputDevicesOf reads as "follow the default output". With {7} and device 7 removed,
            // it plays to the default from then on. Processes that already had an empty list are
            // not announced here.
            if (std::erase(process.spec.outputDevices, id) > 0) {
                announce(processId, {outputAddress(Selector::processDevices)});
            }
        }
        announce(kSystemObject, {globalAddress(Selector::devices)});
        // The replacement is picked after the erase, so the search cannot return the device being
        // removed. If no other device fits, the default becomes kNoObject, and that is announced
        // too.
        if (defaultInput_ == id) {
            defaultInput_ = firstDeviceWith(true);
            announce(kSystemObject, {globalAddress(Selector::defaultInputDevice)});
        }
        if (defaultOutput_ == id) {
            defaultOutput_ = firstDeviceWith(false);
            announce(kSystemObject, {globalAddress(Selector::defaultOutputDevice)});
        }
    }
    for (auto& state : stopped) {
        // Done without mutex_, so a callback that needs the lock to finish is not held up by this
        // thread.
        state->gate.close();
    }
}

void SimWorld::renameDevice(ObjectId id, std::string name)
{
    std::lock_guard lock(mutex_);
    if (Device* device = findDevice(id)) {
        device->spec.name = std::move(name);
        announce(id, {globalAddress(Selector::name)});
    }
}

// The id is stored without a lookup, so kNoObject clears the default. Setting the current default
// again announces nothing.
void SimWorld::setDefaultInput(ObjectId id)
{
    std::lock_guard lock(mutex_);
    if (defaultInput_ != id) {
        defaultInput_ = id;
        announce(kSystemObject, {globalAddress(Selector::defaultInputDevice)});
    }
}

void SimWorld::setDefaultOutput(ObjectId id)
{
    std::lock_guard lock(mutex_);
    if (defaultOutput_ != id) {
        defaultOutput_ = id;
        announce(kSystemObject, {globalAddress(Selector::defaultOutputDevice)});
    }
}

void SimWorld::setDeviceSampleRate(ObjectId id, double rate)
{
    std::lock_guard lock(mutex_);
    Device* device = findDevice(id);
    // An unchanged rate must stop here, or the running procs and units below would be restarted
    // for nothing.
    if (device == nullptr || device->spec.sampleRate == rate) {
        return;
    }
    device->spec.sampleRate = rate;
    const std::int64_t now = nowNanos_;
    for (auto& [handle, state] : ioProcs_) {
        if (state->device == id && state->running) {
            // Each running proc starts afresh at the sample position that the current time has
            // under the new rate, with its cycle count at 0. Cycles counted at the old rate would
            // otherwise be mixed with the new one. Stopped procs are left alone.
            state->startSample = sampleAt(now, rate);
            state->cycles = 0;
        }
    }
    for (auto& [handle, state] : inputUnits_) {
        if (state->device == id && state->running) {
            state->startSample = sampleAt(now, rate);
            state->cycles = 0;
        }
    }
    // The stream formats are announced in both scopes as well, because a format includes the
    // sample rate.
    announce(id, {globalAddress(Selector::nominalSampleRate), inputAddress(Selector::streamFormat),
                  outputAddress(Selector::streamFormat)});
}

void SimWorld::setDeviceHidden(ObjectId id, std::optional<std::uint32_t> hidden)
{
    std::lock_guard lock(mutex_);
    if (Device* device = findDevice(id)) {
        device->spec.hidden = hidden;
        announce(id, {globalAddress(Selector::isHidden)});
    }
}

void SimWorld::setDeviceLatency(ObjectId id, std::uint32_t latencyFrames)
{
    std::lock_guard lock(mutex_);
    if (Device* device = findDevice(id)) {
        device->spec.latencyFrames = latencyFrames;
        announce(id, {inputAddress(Selector::latency), outputAddress(Selector::latency)});
    }
}

void SimWorld::setPreferredStereo(ObjectId id, StereoPair pair)
{
    std::lock_guard lock(mutex_);
    if (Device* device = findDevice(id)) {
        device->spec.preferredStereo = pair;
        announce(id, {outputAddress(Selector::preferredChannelsForStereo)});
    }
}

void SimWorld::setOutputStreams(ObjectId id, std::vector<std::uint32_t> channelsPerStream)
{
    std::lock_guard lock(mutex_);
    if (Device* device = findDevice(id)) {
        // The order matters: the old streams are dropped while their ids are still listed, and the
        // new layout must be in the spec before makeStreams reads it. The new streams get new ids
        // even if the layout is the same, so stream ids fetched earlier no longer resolve. An
        // empty layout leaves the device without outputs but does not change the default output.
        dropStreams(*device, false);
        device->spec.outputStreams = std::move(channelsPerStream);
        makeStreams(*device, false);
        announce(id, {outputAddress(Selector::streamConfiguration), outputAddress(Selector::streams),
                      outputAddress(Selector::streamFormat)});
    }
}

void SimWorld::setInputStreams(ObjectId id, std::vector<std::uint32_t> channelsPerStream)
{
    std::lock_guard lock(mutex_);
    if (Device* device = findDevice(id)) {
        dropStreams(*device, true);
        device->spec.inputStreams = std::move(channelsPerStream);
        makeStreams(*device, true);
        announce(id, {inputAddress(Selector::streamConfiguration), inputAddress(Selector::streams),
                      inputAddress(Selector::streamFormat)});
    }
}

// Changes only what the inputs hear, which is not a property, so nothing is announced.
void SimWorld::setDeviceInputSignal(ObjectId id, Signal signal)
{
    std::lock_guard lock(mutex_);
    if (Device* device = findDevice(id)) {
        device->spec.inputSignal = std::move(signal);
    }
}

void SimWorld::setDeviceStalled(ObjectId id, bool stalled)
{
    std::lock_guard lock(mutex_);
    if (Device* device = findDevice(id)) {
        device->stalled = stalled;
    }
}

void SimWorld::setNullInput(ObjectId aggregate, bool nullInput)
{
    std::lock_guard lock(mutex_);
    if (Device* device = findDevice(aggregate)) {
        device->nullInput = nullInput;
    }
}

// --- processes ----------------------------------------------------------------------------------

ObjectId SimWorld::addProcess(ProcessSpec spec)
{
    std::lock_guard lock(mutex_);
    Process process;
    process.id = newId();
    // Must run before spec is moved into the process.
    if (spec.name.empty()) {
        spec.name = lastComponent(spec.bundleId);
    }
    process.spec = std::move(spec);
    const ObjectId id = process.id;
    processes_.emplace(id, std::move(process));
    processOrder_.push_back(id);
    announce(kSystemObject, {globalAddress(Selector::processObjectList)});
    return id;
}

void SimWorld::removeProcess(ObjectId id)
{
    std::lock_guard lock(mutex_);
    Process* process = findProcess(id);
    // The process object made by the constructor stays for the life of the world, as selfProcess_
    // refers to it.
    if (process == nullptr || process->self) {
        return;
    }
    // All three running properties are announced even if only one of them was set, and before the
    // erase, while the object still exists.
    if (process->spec.playing || process->spec.recording) {
        announce(id, {globalAddress(Selector::processIsRunning), globalAddress(Selector::processIsRunningOutput),
                      globalAddress(Selector::processIsRunningInput)});
    }
    processes_.erase(id);
    std::erase(processOrder_, id);
    announce(kSystemObject, {globalAddress(Selector::processObjectList)});
}

void SimWorld::setPlaying(ObjectId id, bool playing)
{
    std::lock_guard lock(mutex_);
    Process* process = findProcess(id);
    if (process == nullptr || process->self || process->spec.playing == playing) {
        return;
    }
    // processIsRunning covers playing and recording together, so it is announced only if the
    // combination flips. A process that is recording and starts to play changes just
    // processIsRunningOutput; an idle one that starts to play changes both.
    const bool wasRunning = process->spec.playing || process->spec.recording;
    process->spec.playing = playing;
    std::vector<PropertyAddress> changed{globalAddress(Selector::processIsRunningOutput)};
    if (wasRunning != (playing || process->spec.recording)) {
        changed.push_back(globalAddress(Selector::processIsRunning));
    }
    announce(id, std::move(changed));
}

// An empty list puts the process back on the default output. The ids are not checked against the
// device table.
void SimWorld::setProcessDevices(ObjectId id, std::vector<ObjectId> outputDevices)
{
    std::lock_guard lock(mutex_);
    if (Process* process = findProcess(id)) {
        process->spec.outputDevices = std::move(outputDevices);
        announce(id, {outputAddress(Selector::processDevices)});
    }
}

void SimWorld::setProcessChannels(ObjectId id, std::vector<std::uint32_t> channels)
{
    std::lock_guard lock(mutex_);
    if (Process* process = findProcess(id)) {
        process->spec.channels = std::move(channels);
    }
}

void SimWorld::setProcessSignal(ObjectId id, Signal signal)
{
    std::lock_guard lock(mutex_);
    if (Process* process = findProcess(id)) {
        process->spec.signal = std::move(signal);
    }
}

ObjectId SimWorld::processObjectOf(std::int32_t pid) const
{
    std::lock_guard lock(mutex_);
    // Searches in the order of creation, so if two processes share a pid the older one is found,
    // and the world's own process comes before all others. The at() cannot throw because
    // processes_ and processOrder_ are changed together under the lock.
    for (ObjectId id : processOrder_) {
        if (processes_.at(id).spec.pid == pid) {
            return id;
        }
    }
    return kNoObject;
}

// --- permission, taps, failures ------------------------------------------------------------------

void SimWorld::setCaptureAllowed(bool allowed)
{
    std::lock_guard lock(mutex_);
    captureAllowed_ = allowed;
}

void SimWorld::setTapDeaf(ObjectId tap, bool deaf)
{
    std::lock_guard lock(mutex_);
    if (auto it = taps_.find(tap); it != taps_.end()) {
        it->second.deaf = deaf;
    }
}

void SimWorld::setTapCapabilities(TapCapabilities capabilities)
{
    std::lock_guard lock(mutex_);
    capabilities_ = capabilities;
}

// Sets the state alone: requests that are waiting stay waiting and no callback runs.
void SimWorld::setMicrophoneAuthorization(MicrophoneAuthorization authorization)
{
    std::lock_guard lock(mutex_);
    microphone_ = authorization;
}

// Applies to later requests only. With nullopt they are queued; those already queued are released
// by answerMicrophoneRequests, not by a new value here.
void SimWorld::setMicrophoneRequestAnswer(std::optional<bool> granted)
{
    std::lock_guard lock(mutex_);
    microphoneAnswer_ = granted;
}

void SimWorld::answerMicrophoneRequests(bool granted)
{
    std::lock_guard lock(mutex_);
    // The authorization changes even if no request is waiting.
    microphone_ = granted ? MicrophoneAuthorization::authorized : MicrophoneAuthorization::denied;
    for (auto& done : waitingMicrophoneRequests_) {
        // Each callback gets its own thread, since calling it here would run foreign code with
        // mutex_ held.
        answerThreads_.emplace_back([done = std::move(done), granted] { done(granted); });
    }
    waitingMicrophoneRequests_.clear();
}

std::size_t SimWorld::pendingMicrophoneRequests() const
{
    std::lock_guard lock(mutex_);
    return waitingMicrophoneRequests_.size();
}

MicrophoneAuthorization SimWorld::microphoneAuthorization() const
{
    std::lock_guard lock(mutex_);
    return microphone_;
}

// The preset answer decides, not the current authorization: with denied set and a preset answer of
// true, the request is granted and the state becomes authorized. While a request is queued, the
// state does not change.
void SimWorld::requestMicrophoneAccess(std::function<void(bool granted)> done)
{
    std::lock_guard lock(mutex_);
    if (!microphoneAnswer_) {
        waitingMicrophoneRequests_.push_back(std::move(done));
        return;
    }
    const bool granted = *microphoneAnswer_;
    microphone_ = granted ? MicrophoneAuthorization::authorized : MicrophoneAuthorization::denied;
    answerThreads_.emplace_back([done = std::move(done), granted] { done(granted); });
}

void SimWorld::failCall(SimCall call, Status status, FailureMatch match, int times)
{
    failures_.add(call, status, match, times);
}

void SimWorld::clearFailures() { failures_.clear(); }

// --- observation --------------------------------------------------------------------------------

void SimWorld::drainNotifications()
{
    // Waits for queued notifications first, then for answers already under way; requests without
    // an answer are not waited for. The caller must not hold mutex_, which the join takes.
    notifier_.drain();
    joinMicrophoneAnswers();
}

void SimWorld::joinMicrophoneAnswers()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        // The threads are taken out under the lock but joined without it, because a callback may
        // need mutex_ before it can finish. The swap also gives two simultaneous drains separate
        // threads, so none is joined twice.
        threads.swap(answerThreads_);
    }
    for (std::thread& thread : threads) {
        // A thread cannot join itself, and dropping its joinable handle would end the program, so
        // the handle goes back on the list.
        if (thread.get_id() == std::this_thread::get_id()) {
            std::lock_guard lock(mutex_); // an answer that drains: joined by a later drain or the end
            answerThreads_.push_back(std::move(thread));
        } else {
            thread.join();
        }
    }
}

std::size_t SimWorld::liveTaps() const
{
    std::lock_guard lock(mutex_);
    return taps_.size();
}

std::size_t SimWorld::liveAggregateDevices() const
{
    std::lock_guard lock(mutex_);
    // Counts only devices built over taps; one added with the spec's aggregate flag is an ordinary
    // entry here.
    return static_cast<std::size_t>(
        std::count_if(devices_.begin(), devices_.end(), [](const auto& entry) { return entry.second.overTaps; }));
}

std::size_t SimWorld::liveIoProcs() const
{
    std::lock_guard lock(mutex_);
    return ioProcs_.size();
}

std::size_t SimWorld::liveInputUnits() const
{
    std::lock_guard lock(mutex_);
    return inputUnits_.size();
}

std::size_t SimWorld::liveOutputQueues() const
{
    std::lock_guard lock(mutex_);
    return outputQueues_.size();
}

std::size_t SimWorld::liveListeners() const { return notifier_.listenerCount(); }

std::uint64_t SimWorld::ioCycles(ObjectId device) const
{
    std::lock_guard lock(mutex_);
    auto it = cyclesPerDevice_.find(device);
    // A device without an entry, whether unknown or not yet run, counts as 0.
    return it == cyclesPerDevice_.end() ? 0 : it->second;
}

// --- helpers ------------------------------------------------------------------------------------

void SimWorld::makeStreams(Device& device, bool input)
{
    const auto& layout = input ? device.spec.inputStreams : device.spec.outputStreams;
    auto& ids = input ? device.inputStreams : device.outputStreams;
    // Channels are numbered across all streams of the scope: a layout of {2, 6} gives streams
    // starting at channels 0 and 2. Ids are appended, so a scope that already has streams must go
    // through dropStreams first.
    std::uint32_t first = 0;
    for (std::uint32_t channels : layout) {
        Stream stream{newId(), device.id, input, first, channels};
        ids.push_back(stream.id);
        streams_.emplace(stream.id, stream);
        first += channels;
    }
}

// Leaves the layout in the spec untouched; the callers either replace it or erase the device.
void SimWorld::dropStreams(Device& device, bool input)
{
    auto& ids = input ? device.inputStreams : device.outputStreams;
    for (ObjectId id : ids) {
        streams_.erase(id);
    }
    ids.clear();
}

// Finds the oldest device with a stream in the scope, passing over both kinds of aggregate. Hidden
// devices are not passed over.
ObjectId SimWorld::firstDeviceWith(bool input) const
{
    for (ObjectId id : deviceOrder_) {
        const Device& device = devices_.at(id);
        if (!device.overTaps && !device.spec.aggregate
            && !(input ? device.spec.inputStreams : device.spec.outputStreams).empty()) {
            return id;
        }
    }
    return kNoObject;
}

// The callers in this class hold mutex_, so a listener that calls back into the world must not be
// run from inside this call.
void SimWorld::announce(ObjectId object, std::vector<PropertyAddress> changed)
{
    notifier_.notify(object, std::move(changed));
}

// The pointer is good only while the caller holds mutex_, since a removal may erase the entry.
SimWorld::Device* SimWorld::findDevice(ObjectId id)
{
    auto it = devices_.find(id);
    return it == devices_.end() ? nullptr : &it->second;
}

const SimWorld::Device* SimWorld::findDevice(ObjectId id) const
{
    auto it = devices_.find(id);
    return it == devices_.end() ? nullptr : &it->second;
}

const SimWorld::Device* SimWorld::findDeviceByUid(const std::string& uid) const
{
    // Goes by age, so if two devices share a UID the one added first is returned.
    for (ObjectId id : deviceOrder_) {
        const Device& device = devices_.at(id);
        if (device.spec.uid == uid) {
            return &device;
        }
    }
    return nullptr;
}

SimWorld::Process* SimWorld::findProcess(ObjectId id)
{
    auto it = processes_.find(id);
    return it == processes_.end() ? nullptr : &it->second;
}

const SimWorld::Process* SimWorld::findProcess(ObjectId id) const
{
    auto it = processes_.find(id);
    return it == processes_.end() ? nullptr : &it->second;
}

// The default is looked up at each call, so a process without devices of its own moves as soon as
// the default does. The result is empty if there is no default either.
std::vector<ObjectId> SimWorld::outputDevicesOf(const Process& process) const
{
    if (!process.spec.outputDevices.empty()) {
        return process.spec.outputDevices;
    }
    if (defaultOutput_ != kNoObject) {
        return {defaultOutput_};
    }
    return {};
}

// The total over all output streams, so {2, 6} gives 8 and valid device channels run from 0 to 7.
std::uint32_t SimWorld::outputChannelsOf(const Device& device) const
{
    std::uint32_t channels = 0;
    for (std::uint32_t streamChannels : device.spec.outputStreams) {
        channels += streamChannels;
    }
    return channels;
}

} // namespace quavermint::hal::sim
