// SimWorld: what each object answers for each property, and the listeners.
#include "platform/hal/sim/SimWorld.h"

#include <utility>

namespace quavermint::hal::sim {

namespace {
// The global scope counts as unscoped, so readDevice answers unknownProperty for its
// direction-dependent selectors unless the caller names input or output.
bool isScoped(const PropertyAddress& address) { return address.scope == Scope::input || address.scope == Scope::output; }
} // namespace

// Answers by doing a real read and throwing the value away, so a property exists exactly when
// readProperty returns ok for it. A selector added to one of the read methods shows up here
// without further work.
bool SimWorld::hasProperty(ObjectId object, const PropertyAddress& address) const
{
    std::lock_guard lock(mutex_);
    PropertyValue ignored;
    PropertyValue qualifier;
    // The two translate selectors return badPropertySize unless the qualifier holds the right
    // type. A placeholder of that type is enough, because a lookup that matches nothing still
    // returns ok with kNoObject.
    if (address.selector == Selector::translatePidToProcessObject) {
        qualifier = std::int32_t{0};
    } else if (address.selector == Selector::translateUidToDevice) {
        qualifier = std::string();
    }
    return readProperty(object, address, qualifier, ignored) == Status::ok;
}

Status SimWorld::isPropertySettable(ObjectId object, const PropertyAddress& address, bool& settableOut) const
{
    // hasProperty takes mutex_ itself, so it is called before this method locks. Its false covers
    // two cases, which the lookup below separates: an object found in none of the maps gives
    // badObject, a known object without the property gives unknownProperty. In both, settableOut
    // is left untouched.
    if (!hasProperty(object, address)) {
        std::lock_guard lock(mutex_);
        const bool exists = object == kSystemObject || devices_.contains(object) || streams_.contains(object)
            || processes_.contains(object) || taps_.contains(object);
        return exists ? Status::unknownProperty : Status::badObject;
    }
    std::lock_guard lock(mutex_);
    settableOut = settable(object, address);
    return Status::ok;
}

Status SimWorld::getProperty(ObjectId object, const PropertyAddress& address, const PropertyValue& qualifier,
                             PropertyValue& value) const
{
    // A planned failure is taken before the world is looked at, so it wins even over badObject and
    // leaves value unchanged.
    if (auto failure = failures_.take(SimCall::getProperty, object, &address)) {
        return *failure;
    }
    std::lock_guard lock(mutex_);
    return readProperty(object, address, qualifier, value);
}

// Checks run from the general to the specific, and the status tells which one stopped the write:
// badObject or unknownProperty from the trial read, illegalOperation for a readable but fixed
// property, badPropertySize for a value that is not a double, unsupportedFormat for a rate out of
// range. Nothing is changed until all of them have passed.
Status SimWorld::setProperty(ObjectId object, const PropertyAddress& address, const PropertyValue& value)
{
    if (auto failure = failures_.take(SimCall::setProperty, object, &address)) {
        return *failure;
    }
    std::lock_guard lock(mutex_);
    PropertyValue current;
    const Status readable = readProperty(object, address, {}, current);
    if (readable != Status::ok) {
        return readable;
    }
    // settable accepts nothing but the nominal sample rate of a device, and the rest of the method
    // relies on that: it treats the value as a rate and dereferences findDevice without a null
    // check. Making another selector settable means branching here first.
    if (!settable(object, address)) {
        return Status::illegalOperation;
    }
    const double* rate = std::get_if<double>(&value);
    if (rate == nullptr) {
        return Status::badPropertySize;
    }
    // Both ends of the range are allowed. Written as a negated conjunction so that NaN, for which
    // every comparison is false, is rejected too.
    if (!(*rate >= 8000.0 && *rate <= 384000.0)) {
        return Status::unsupportedFormat;
    }
    Device& device = *findDevice(object);
    // Writing the current rate succeeds without restarting any cycle count or telling listeners.
    if (device.spec.sampleRate == *rate) {
        return Status::ok;
    }
    device.spec.sampleRate = *rate;
    // Running procs on this device get a new origin: the sample position of the current simulated
    // time at the new rate, with the cycle count back at zero. Cycles counted at the old rate
    // would otherwise be combined with a start sample from a different time scale. Stopped procs
    // are left alone.
    for (auto& [handle, state] : ioProcs_) {
        if (state->device == object && state->running) {
            state->startSample = sampleAt(nowNanos_, *rate);
            state->cycles = 0;
        }
    }
    // The stream format carries the sample rate, as readDevice shows, so a move from 44100 to
    // 48000 changes three addresses: the rate itself and the format in each direction. The
    // announcement is made with mutex_ still held.
    announce(object, {globalAddress(Selector::nominalSampleRate), inputAddress(Selector::streamFormat),
                      outputAddress(Selector::streamFormat)});
    return Status::ok;
}

// A device over taps accepts a new rate whatever its rateSettable says; other devices follow that
// flag. Ids that are not devices yield false. Reads the device table without locking, so the
// caller must hold mutex_.
bool SimWorld::settable(ObjectId object, const PropertyAddress& address) const
{
    const Device* device = findDevice(object);
    return device != nullptr && address.selector == Selector::nominalSampleRate
        && (device->overTaps || device->spec.rateSettable);
}

// Finds which kind of object the id names and hands over to that kind's reader. It takes no lock,
// so callers must hold mutex_. Only the system object makes use of the qualifier; for the other
// kinds it is dropped. An id that matches no kind ends in badObject, whereas a known object with a
// foreign selector gets unknownProperty from its reader.
Status SimWorld::readProperty(ObjectId object, const PropertyAddress& address, const PropertyValue& qualifier,
                              PropertyValue& value) const
{
    if (object == kSystemObject) {
        return readSystem(address, qualifier, value);
    }
    if (const Device* device = findDevice(object)) {
        return readDevice(*device, address, value);
    }
    if (auto it = streams_.find(object); it != streams_.end()) {
        return readStream(it->second, address, value);
    }
    if (const Process* process = findProcess(object)) {
        return readProcess(*process, address, value);
    }
    if (auto it = taps_.find(object); it != taps_.end()) {
        return readTap(it->second, address, value);
    }
    return Status::badObject;
}

// The scope of the address is not looked at, so the system object gives the same answer for
// global, input and output.
Status SimWorld::readSystem(const PropertyAddress& address, const PropertyValue& qualifier, PropertyValue& value) const
{
    switch (address.selector) {
    case Selector::objectClass:
        value = static_cast<std::uint32_t>(ClassId::system);
        return Status::ok;
    case Selector::name:
        value = std::string("Simulated sound server");
        return Status::ok;
    case Selector::devices:
        value = ObjectList(deviceOrder_);
        return Status::ok;
    case Selector::defaultInputDevice:
        value = std::uint32_t{defaultInput_};
        return Status::ok;
    case Selector::defaultOutputDevice:
        value = std::uint32_t{defaultOutput_};
        return Status::ok;
    case Selector::processObjectList:
        value = ObjectList(processOrder_);
        return Status::ok;
    case Selector::translatePidToProcessObject: {
        const auto* pid = std::get_if<std::int32_t>(&qualifier);
        if (pid == nullptr) {
            return Status::badPropertySize;
        }
        // A pid without a process is not an error: the result is ok with kNoObject. With duplicate
        // pids, the first in processOrder_ wins. The lookup uses at(), so each id in processOrder_
        // must also be a key of processes_.
        ObjectId found = kNoObject;
        for (ObjectId id : processOrder_) {
            if (processes_.at(id).spec.pid == *pid) {
                found = id;
                break;
            }
        }
        value = std::uint32_t{found};
        return Status::ok;
    }
    case Selector::translateUidToDevice: {
        const auto* uid = std::get_if<std::string>(&qualifier);
        if (uid == nullptr) {
            return Status::badPropertySize;
        }
        const Device* device = findDeviceByUid(*uid);
        value = std::uint32_t{device != nullptr ? device->id : kNoObject};
        return Status::ok;
    }
    case Selector::tapList: {
        ObjectList list;
        for (const auto& [id, tap] : taps_) {
            list.push_back(id);
        }
        value = std::move(list);
        return Status::ok;
    }
    default:
        return Status::unknownProperty;
    }
}

// Works in two stages. The first switch answers what holds for the device as a whole, in any
// scope; what falls through must name a direction, and the second switch then answers from that
// side's streams.
Status SimWorld::readDevice(const Device& device, const PropertyAddress& address, PropertyValue& value) const
{
    const bool input = address.scope == Scope::input;
    // Any scope other than input selects the output side here, global included. That does no harm,
    // since these two are not read until isScoped has ruled global out.
    const auto& streamIds = input ? device.inputStreams : device.outputStreams;
    const auto& layout = input ? device.spec.inputStreams : device.spec.outputStreams;
    switch (address.selector) {
    case Selector::objectClass:
        value = static_cast<std::uint32_t>(device.overTaps || device.spec.aggregate ? ClassId::aggregateDevice
                                                                                   : ClassId::device);
        return Status::ok;
    case Selector::name:
        value = device.spec.name;
        return Status::ok;
    case Selector::deviceUid:
        value = device.spec.uid;
        return Status::ok;
    case Selector::transportType:
        value = static_cast<std::uint32_t>(device.spec.transport);
        return Status::ok;
    case Selector::isHidden:
        // The flag is optional in the spec. A device without one reports the property as missing,
        // which is different from reporting it as present with a value of zero.
        if (!device.spec.hidden) {
            return Status::unknownProperty;
        }
        value = *device.spec.hidden;
        return Status::ok;
    case Selector::isAlive:
        value = std::uint32_t{1};
        return Status::ok;
    case Selector::isRunning: {
        // Running is worked out on each read instead of being stored: one running IO proc or one
        // running input unit on this device is enough.
        bool running = false;
        for (const auto& [handle, state] : ioProcs_) {
            running = running || (state->device == device.id && state->running);
        }
        for (const auto& [handle, state] : inputUnits_) {
            running = running || (state->device == device.id && state->running);
        }
        value = std::uint32_t{running ? 1u : 0u};
        return Status::ok;
    }
    case Selector::nominalSampleRate:
        value = device.spec.sampleRate;
        return Status::ok;
    case Selector::hogMode:
        value = device.spec.hogPid;
        return Status::ok;
    case Selector::aggregateTapList:
        if (!device.overTaps) {
            return Status::unknownProperty;
        }
        value = ObjectList(device.taps);
        return Status::ok;
    default:
        break;
    }
    if (!isScoped(address)) {
        return Status::unknownProperty;
    }
    switch (address.selector) {
    case Selector::streamConfiguration:
        value = BufferLayout{layout};
        return Status::ok;
    case Selector::streams:
        value = ObjectList(streamIds);
        return Status::ok;
    case Selector::bufferFrameSize:
        value = device.spec.bufferFrames;
        return Status::ok;
    case Selector::latency:
        value = device.spec.latencyFrames;
        return Status::ok;
    case Selector::safetyOffset:
        value = device.spec.safetyOffsetFrames;
        return Status::ok;
    case Selector::preferredChannelsForStereo:
        // Exists only for the output scope of a device that has output streams; an input query
        // gets unknownProperty even if the device has inputs.
        if (input || device.spec.outputStreams.empty()) {
            return Status::unknownProperty;
        }
        value = device.spec.preferredStereo;
        return Status::ok;
    case Selector::streamFormat:
        // The device-level format describes the first stream of the direction only. With a layout
        // of 2 and 1 channels at 48000, the answer is 2-channel float at 48000. With no streams
        // there is no format to give.
        if (layout.empty()) {
            return Status::unknownProperty;
        }
        value = StreamFormat::float32(device.spec.sampleRate, layout.front());
        return Status::ok;
    default:
        return Status::unknownProperty;
    }
}

Status SimWorld::readStream(const Stream& stream, const PropertyAddress& address, PropertyValue& value) const
{
    // at() throws if the owning device is gone, so a stream must be removed from streams_ no later
    // than its device is from devices_.
    const Device& device = devices_.at(stream.device);
    switch (address.selector) {
    case Selector::objectClass:
        value = static_cast<std::uint32_t>(ClassId::stream);
        return Status::ok;
    case Selector::startingChannel:
        // firstChannel counts from zero while the property counts from one: a stream that starts
        // after a 2-channel stream has firstChannel 2 and reports 3.
        value = std::uint32_t{stream.firstChannel + 1};
        return Status::ok;
    case Selector::streamDirection:
        value = std::uint32_t{stream.input ? 1u : 0u};
        return Status::ok;
    case Selector::streamFormat:
        value = StreamFormat::float32(device.spec.sampleRate, stream.channels);
        return Status::ok;
    case Selector::latency:
        // Kept apart from the device's latencyFrames, which readDevice reports under the same
        // selector.
        value = device.spec.streamLatencyFrames;
        return Status::ok;
    default:
        return Status::unknownProperty;
    }
}

Status SimWorld::readProcess(const Process& process, const PropertyAddress& address, PropertyValue& value) const
{
    switch (address.selector) {
    case Selector::objectClass:
        value = static_cast<std::uint32_t>(ClassId::process);
        return Status::ok;
    case Selector::name:
        value = process.spec.name;
        return Status::ok;
    case Selector::processPid:
        value = process.spec.pid;
        return Status::ok;
    case Selector::processParentPid:
        value = process.spec.parentPid;
        return Status::ok;
    case Selector::processBundleId:
        value = process.spec.bundleId;
        return Status::ok;
    case Selector::processIsRunning:
        value = std::uint32_t{process.spec.playing || process.spec.recording ? 1u : 0u};
        return Status::ok;
    case Selector::processIsRunningInput:
        value = std::uint32_t{process.spec.recording ? 1u : 0u};
        return Status::ok;
    case Selector::processIsRunningOutput:
        value = std::uint32_t{process.spec.playing ? 1u : 0u};
        return Status::ok;
    // The answer depends on direction, so the global scope gets unknownProperty. For input, a
    // process is on the default input device while it records; if it is not recording or no
    // default input is set, the list is empty and the status still ok.
    case Selector::processDevices:
        if (address.scope == Scope::output) {
            value = ObjectList(outputDevicesOf(process));
            return Status::ok;
        }
        if (address.scope == Scope::input) {
            value = ObjectList(process.spec.recording && defaultInput_ != kNoObject ? ObjectList{defaultInput_}
                                                                                   : ObjectList{});
            return Status::ok;
        }
        return Status::unknownProperty;
    default:
        return Status::unknownProperty;
    }
}

Status SimWorld::readTap(const Tap& tap, const PropertyAddress& address, PropertyValue& value) const
{
    switch (address.selector) {
    case Selector::objectClass:
        value = static_cast<std::uint32_t>(ClassId::tap);
        return Status::ok;
    case Selector::name:
        value = tap.description.name;
        return Status::ok;
    case Selector::tapUid:
        value = tap.description.uuid;
        return Status::ok;
    case Selector::tapFormat:
        value = tap.format;
        return Status::ok;
    default:
        return Status::unknownProperty;
    }
}

// --- listeners ----------------------------------------------------------------------------------

Status SimWorld::addPropertyListener(ObjectId object, std::span<const PropertyAddress> addresses,
                                     PropertyListener listener, ListenerId& id)
{
    return addListener(object, addresses, std::move(listener), {}, id);
}

Status SimWorld::addQueuePropertyListener(ObjectId object, std::span<const PropertyAddress> addresses,
                                          ListenerPoster poster, PropertyListener listener, ListenerId& id)
{
    // An empty poster is how addPropertyListener marks a listener without a queue. Letting one
    // through would register this listener as that other kind, so it is refused, and before any
    // planned failure is used up.
    if (!poster) {
        return Status::illegalOperation;
    }
    return addListener(object, addresses, std::move(listener), std::move(poster), id);
}

Status SimWorld::addListener(ObjectId object, std::span<const PropertyAddress> addresses, PropertyListener listener,
                             ListenerPoster poster, ListenerId& id)
{
    // Each address is offered to the planned failures in turn, and the first match rejects the
    // whole call, so no listener is registered for just some of the addresses. This comes before
    // the argument checks, so a planned failure also hides an empty listener.
    for (const PropertyAddress& address : addresses) {
        if (auto failure = failures_.take(SimCall::addPropertyListener, object, &address)) {
            return *failure;
        }
    }
    if (!listener || addresses.empty()) {
        return Status::illegalOperation;
    }
    {
        // The lock covers the existence check alone and is released before the notifier is called.
        std::lock_guard lock(mutex_);
        const bool exists = object == kSystemObject || devices_.contains(object) || streams_.contains(object)
            || processes_.contains(object) || taps_.contains(object);
        if (!exists) {
            return Status::badObject;
        }
    }
    notifier_.add(object, addresses, std::move(listener), std::move(poster), id);
    return Status::ok;
}

Status SimWorld::removePropertyListener(ListenerId id)
{
    // Failures for removal are matched without an object or address, as the caller supplies only
    // the listener id. An id unknown to the notifier gives badObject.
    if (auto failure = failures_.take(SimCall::removePropertyListener, kNoObject)) {
        return *failure;
    }
    return notifier_.remove(id) ? Status::ok : Status::badObject;
}

} // namespace quavermint::hal::sim
