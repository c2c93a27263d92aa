// PulseSoundServer: what each object answers for each property, and the change announcements.
#include "platform/hal/pulse/PulseSoundServer.h"

#include "platform/hal/pulse/AggregateIo.h"
#include "platform/hal/pulse/PulseMirror.h"
#include "platform/hal/pulse/RecordStream.h"
#include "platform/hal/pulse/StereoTapKind.h"

#include <algorithm>

namespace quavermint::hal::pulse {

namespace {
// Global scope fails this test, so the device and aggregate readers answer their scope-independent
// properties first and then use it to turn away a global address before their scoped ones.
bool isScoped(const PropertyAddress& address) { return address.scope == Scope::input || address.scope == Scope::output; }

// Gives the std::uint32_t alternative that announceChanges compares with when it looks for running
// flags; a plain bool or int in its place would not match there.
std::uint32_t flag(bool value) { return value ? 1u : 0u; }

// Channel numbers count from 1 while the map's positions count from 0. A map of front centre,
// front left, front right gives left 2 and right 3. A side the map does not name keeps its
// default, so a map with neither position answers 1 and 2, and when a position occurs twice the
// later one wins.
StereoPair stereoPairOf(const DeviceRecord& device)
{
    StereoPair pair{1, 2};
    for (std::size_t i = 0; i < device.channelMap.size(); ++i) {
        if (device.channelMap[i] == PA_CHANNEL_POSITION_FRONT_LEFT) {
            pair.left = static_cast<std::uint32_t>(i + 1);
        } else if (device.channelMap[i] == PA_CHANNEL_POSITION_FRONT_RIGHT) {
            pair.right = static_cast<std::uint32_t>(i + 1);
        }
    }
    return pair;
}

// The addresses whose changes are announced for each kind of object.
const std::vector<PropertyAddress>& watchedSystem()
{
    // Apart from tapList these cannot be read while the server is away. They then drop out of the
    // snapshot, and announceChanges reports that as a change, which is how a lost connection
    // reaches listeners of the lists.
    static const std::vector<PropertyAddress> list{
        globalAddress(Selector::devices), globalAddress(Selector::defaultInputDevice),
        globalAddress(Selector::defaultOutputDevice), globalAddress(Selector::processObjectList),
        globalAddress(Selector::tapList)};
    return list;
}

// One list serves sinks and sources: an address that a device does not answer, such as the input
// streamFormat of a sink, is left out by snapshot(). isAlive is absent because a present device
// reads 1; its end is announced from the device's disappearance. transportType must stay in the
// list, since announceChanges recognises a vanished device by it.
const std::vector<PropertyAddress>& watchedDevice()
{
    static const std::vector<PropertyAddress> list{
        globalAddress(Selector::name), globalAddress(Selector::transportType), globalAddress(Selector::isRunning),
        globalAddress(Selector::nominalSampleRate), inputAddress(Selector::streamConfiguration),
        outputAddress(Selector::streamConfiguration), inputAddress(Selector::streams), outputAddress(Selector::streams),
        inputAddress(Selector::bufferFrameSize), outputAddress(Selector::bufferFrameSize),
        inputAddress(Selector::latency), outputAddress(Selector::latency),
        outputAddress(Selector::preferredChannelsForStereo), inputAddress(Selector::streamFormat),
        outputAddress(Selector::streamFormat)};
    return list;
}

// The other properties of a device's stream are fixed for as long as the stream exists, so the
// format is the one value that can differ between two snapshots.
const std::vector<PropertyAddress>& watchedStream()
{
    static const std::vector<PropertyAddress> list{globalAddress(Selector::streamFormat)};
    return list;
}

// processIsRunning does double duty: besides being watched, its presence in an old snapshot tells
// announceChanges that a vanished object was a process.
const std::vector<PropertyAddress>& watchedProcess()
{
    static const std::vector<PropertyAddress> list{
        globalAddress(Selector::name), globalAddress(Selector::processBundleId),
        globalAddress(Selector::processIsRunning), globalAddress(Selector::processIsRunningInput),
        globalAddress(Selector::processIsRunningOutput), inputAddress(Selector::processDevices),
        outputAddress(Selector::processDevices)};
    return list;
}

// The stereo kinds take their rate from the default output, so this value can change without
// anyone touching the tap: a new default sink, or a new rate on the current one, is enough.
const std::vector<PropertyAddress>& watchedTap()
{
    static const std::vector<PropertyAddress> list{globalAddress(Selector::tapFormat)};
    return list;
}

// The part of watchedProcess() that is announced for a process that has gone. An address added
// here has no effect unless the snapshot records it too.
const std::vector<PropertyAddress>& runningAddresses()
{
    static const std::vector<PropertyAddress> list{globalAddress(Selector::processIsRunning),
                                                   globalAddress(Selector::processIsRunningInput),
                                                   globalAddress(Selector::processIsRunningOutput)};
    return list;
}
} // namespace

// --- ISoundServer property calls ---------------------------------------------------------------------

bool PulseSoundServer::hasProperty(ObjectId object, const PropertyAddress& address) const
{
    PropertyValue qualifier;
    // The two translate selectors answer badPropertySize unless the qualifier has the right type,
    // which would make an existing property look absent. The content does not matter for this
    // test: a pid or uid that matches nothing still reads as ok with kNoObject.
    if (address.selector == Selector::translatePidToProcessObject) {
        qualifier = std::int32_t{0};
    } else if (address.selector == Selector::translateUidToDevice) {
        qualifier = std::string();
    }
    // Existence is decided by a complete read whose value is dropped, so this answer cannot drift
    // from what getProperty gives. It also means that the server's own lists count as absent while
    // the connection is down.
    PropertyValue ignored;
    std::lock_guard lock(mutex_);
    return readProperty(object, address, qualifier, ignored) == Status::ok;
}

Status PulseSoundServer::isPropertySettable(ObjectId object, const PropertyAddress& address, bool& settable) const
{
    // hasProperty takes mutex_ itself and the mutex is not recursive, so this call has to come
    // before either lock below.
    if (!hasProperty(object, address)) {
        std::lock_guard lock(mutex_);
        // Without this case a lost connection would be reported as unknownProperty for lists that
        // do exist once the server is back. It covers whatever the system object could not answer,
        // even a selector it never answers.
        if (object == kSystemObject && !connected_) {
            return Status::serverUnavailable;
        }
        return objectExists(object) ? Status::unknownProperty : Status::badObject;
    }
    std::lock_guard lock(mutex_);
    // The nominal rate of an aggregate is the one settable property; sinks, sources, processes and
    // taps get false. On the error paths above, settable keeps the caller's value.
    settable = aggregates_.contains(object) && address.selector == Selector::nominalSampleRate;
    return Status::ok;
}

// Takes mutex_ but not the loop lock, and answers from memory. The readers below assign value just
// before they return ok, so a failed call leaves the caller's value as it was.
Status PulseSoundServer::getProperty(ObjectId object, const PropertyAddress& address, const PropertyValue& qualifier,
                                     PropertyValue& value) const
{
    std::lock_guard lock(mutex_);
    return readProperty(object, address, qualifier, value);
}

// --- reads (mutex_ held) ------------------------------------------------------------------------------

Status PulseSoundServer::readProperty(ObjectId object, const PropertyAddress& address, const PropertyValue& qualifier,
                                      PropertyValue& value) const
{
    // Finds the kind of object by asking one table after another, then hands over to that kind's
    // reader. The qualifier goes to the system object alone, since no other reader has a property
    // that needs one.
    if (object == kSystemObject) {
        return readSystem(address, qualifier, value);
    }
    if (const DeviceRecord* device = mirror_->deviceById(object)) {
        return readDevice(*device, address, value);
    }
    if (const DeviceRecord* device = mirror_->deviceByStream(object)) {
        return readDeviceStream(*device, address, value);
    }
    if (const ProcessRecord* process = mirror_->processById(object)) {
        return readProcess(*process, address, value);
    }
    if (auto it = taps_.find(object); it != taps_.end()) {
        return readTap(it->second, address, value);
    }
    if (auto it = aggregates_.find(object); it != aggregates_.end()) {
        return readAggregate(*it->second, address, value);
    }
    // Streams of aggregates have no table of their own; they are found by searching the
    // aggregates, and the position found also selects the channel count for the reader.
    std::size_t position = 0;
    if (const Aggregate* aggregate = aggregateByStream(object, position)) {
        return readAggregateStream(*aggregate, position, address, value);
    }
    // Reached when no table knows the id. An object that is known but lacks the property answers
    // unknownProperty from its own reader instead, and callers can tell the two apart.
    return Status::badObject;
}

// Answers in three steps: what needs no server, then the check for a lost connection, then what
// comes from the mirror. A property that must stay readable through an outage belongs in the first
// switch.
Status PulseSoundServer::readSystem(const PropertyAddress& address, const PropertyValue& qualifier,
                                    PropertyValue& value) const
{
    switch (address.selector) {
    case Selector::objectClass:
        value = static_cast<std::uint32_t>(ClassId::system);
        return Status::ok;
    // Taps are kept by this backend and not by the server, so their list stays readable while the
    // connection is down. It comes in ascending id order, the order of the map.
    case Selector::tapList: {
        ObjectList list;
        for (const auto& [id, tap] : taps_) {
            list.push_back(id);
        }
        value = std::move(list);
        return Status::ok;
    }
    default:
        break;
    }
    // Repeats the selectors of the switch below, so that a caller can tell "not now" from "not at
    // all". A selector added there must be added here too, or it would read as unknownProperty
    // during an outage.
    if (!connected_) {
        switch (address.selector) {
        case Selector::name:
        case Selector::devices:
        case Selector::defaultInputDevice:
        case Selector::defaultOutputDevice:
        case Selector::processObjectList:
        case Selector::translatePidToProcessObject:
        case Selector::translateUidToDevice:
            return Status::serverUnavailable;
        default:
            return Status::unknownProperty;
        }
    }
    switch (address.selector) {
    case Selector::name:
        value = mirror_->serverName;
        return Status::ok;
    // The server's devices come first and the aggregates follow in id order. Since aggregates have
    // no snapshot entry of their own, this list is where announceChanges sees them come and go.
    case Selector::devices: {
        ObjectList list;
        for (const DeviceRecord* device : mirror_->devices()) {
            list.push_back(device->id);
        }
        for (const auto& [id, aggregate] : aggregates_) {
            list.push_back(id);
        }
        value = std::move(list);
        return Status::ok;
    }
    case Selector::defaultInputDevice: {
        const DeviceRecord* source = mirror_->sourceByName(mirror_->defaultSourceName);
        value = std::uint32_t{source != nullptr ? source->id : kNoObject}; // a monitor is no input device
        return Status::ok;
    }
    // No default, or a default name that the mirror has no sink for, is an ok answer of kNoObject
    // and not an error.
    case Selector::defaultOutputDevice: {
        const DeviceRecord* sink = mirror_->sinkByName(mirror_->defaultSinkName);
        value = std::uint32_t{sink != nullptr ? sink->id : kNoObject};
        return Status::ok;
    }
    case Selector::processObjectList: {
        ObjectList list;
        for (const ProcessRecord* process : mirror_->processesInOrder()) {
            list.push_back(process->id);
        }
        value = std::move(list);
        return Status::ok;
    }
    // A qualifier of the wrong type is an error, but a pid without a process record is a normal
    // answer: ok with kNoObject.
    case Selector::translatePidToProcessObject: {
        const auto* pid = std::get_if<std::int32_t>(&qualifier);
        if (pid == nullptr) {
            return Status::badPropertySize;
        }
        auto it = mirror_->processes.find(*pid);
        value = std::uint32_t{it != mirror_->processes.end() ? it->second.id : kNoObject};
        return Status::ok;
    }
    // Searches the server's devices before the aggregates, so a device wins if both carry the same
    // uid. A uid that neither has gives ok with kNoObject.
    case Selector::translateUidToDevice: {
        const auto* uid = std::get_if<std::string>(&qualifier);
        if (uid == nullptr) {
            return Status::badPropertySize;
        }
        ObjectId found = kNoObject;
        if (const DeviceRecord* device = mirror_->deviceByUid(*uid)) {
            found = device->id;
        } else if (const Aggregate* aggregate = aggregateByUid(*uid)) {
            found = aggregate->id;
        }
        value = std::uint32_t{found};
        return Status::ok;
    }
    default:
        return Status::unknownProperty;
    }
}

// The first switch ignores the scope, so nominalSampleRate reads the same for global, input and
// output. The second needs a direction, because there the answer can depend on which side of the
// device is asked about.
Status PulseSoundServer::readDevice(const DeviceRecord& device, const PropertyAddress& address,
                                    PropertyValue& value) const
{
    switch (address.selector) {
    case Selector::objectClass:
        value = static_cast<std::uint32_t>(ClassId::device);
        return Status::ok;
    case Selector::name:
        value = device.description;
        return Status::ok;
    case Selector::deviceUid:
        // The uid is the name by which the server knows the device, the same kind of name that the
        // default sink and source are looked up by; the text meant for people is the description
        // above.
        value = device.name;
        return Status::ok;
    case Selector::transportType:
        value = static_cast<std::uint32_t>(device.transport);
        return Status::ok;
    case Selector::isAlive:
        value = std::uint32_t{1};
        return Status::ok;
    case Selector::isRunning:
        value = flag(device.running);
        return Status::ok;
    case Selector::nominalSampleRate:
        value = device.rate;
        return Status::ok;
    case Selector::hogMode:
        value = std::int32_t{-1};
        return Status::ok;
    default:
        break;
    }
    if (!isScoped(address)) {
        return Status::unknownProperty;
    }
    // A sink asked for output gives true == true, and a source asked for input gives false ==
    // false: both are own. A sink asked for input gives false == true and is not. Global scope
    // would count as own for a source, which is why the isScoped check has to come first.
    const bool own = (address.scope == Scope::output) == device.output; // the scope of its stream
    switch (address.selector) {
    case Selector::streamConfiguration:
        // The direction a device lacks is answered with an empty layout, and below with an empty
        // stream list. Callers can therefore ask any device for both directions and count what
        // they get, without handling an error.
        value = own ? BufferLayout{{device.channels}} : BufferLayout{};
        return Status::ok;
    case Selector::streams:
        value = own ? ObjectList{device.streamId} : ObjectList{};
        return Status::ok;
    case Selector::bufferFrameSize:
        value = device.bufferFrames;
        return Status::ok;
    case Selector::latency:
        value = own ? device.latencyFrames : 0u;
        return Status::ok;
    case Selector::safetyOffset:
        value = std::uint32_t{0};
        return Status::ok;
    case Selector::preferredChannelsForStereo:
        if (!device.output || address.scope != Scope::output) {
            return Status::unknownProperty;
        }
        value = stereoPairOf(device);
        return Status::ok;
    // Unlike the stream list, a format has no empty form, so the missing direction is refused. The
    // format given is float32 built from the device's rate and channel count; its sample format on
    // the server plays no part.
    case Selector::streamFormat:
        if (!own) {
            return Status::unknownProperty;
        }
        value = StreamFormat::float32(device.rate, device.channels);
        return Status::ok;
    default:
        return Status::unknownProperty;
    }
}

// A device has a single stream that carries all its channels, hence the starting channel of 1 and
// the same format as the device itself.
Status PulseSoundServer::readDeviceStream(const DeviceRecord& device, const PropertyAddress& address,
                                          PropertyValue& value) const
{
    switch (address.selector) {
    case Selector::objectClass:
        value = static_cast<std::uint32_t>(ClassId::stream);
        return Status::ok;
    case Selector::startingChannel:
        value = std::uint32_t{1};
        return Status::ok;
    case Selector::streamDirection:
        // Direction is 1 for input and 0 for output, the reverse of the record's output flag.
        value = flag(!device.output);
        return Status::ok;
    case Selector::streamFormat:
        value = StreamFormat::float32(device.rate, device.channels);
        return Status::ok;
    case Selector::latency:
        // The delay is reported by the device as a whole, in readDevice, so a caller that adds
        // device and stream latency counts it once.
        value = std::uint32_t{0};
        return Status::ok;
    default:
        return Status::unknownProperty;
    }
}

// A process has no running state or device list of its own; both are worked out from the client
// streams with its pid on every read, whichever property is asked for. The answers therefore
// follow the mirror's streams without anything to keep up to date.
Status PulseSoundServer::readProcess(const ProcessRecord& process, const PropertyAddress& address,
                                     PropertyValue& value) const
{
    bool playing = false;
    bool recording = false;
    ObjectList outputs;
    ObjectList inputs;
    // Skips a stream whose device the mirror does not hold, and lists a device once however many
    // streams of the process use it.
    auto addDevice = [](ObjectList& list, const DeviceRecord* device) {
        if (device != nullptr && std::find(list.begin(), list.end(), device->id) == list.end()) {
            list.push_back(device->id);
        }
    };
    // One uncorked stream is enough to count as playing, while a corked one still adds its device.
    // With a corked and an uncorked stream on the same sink, the process is running and the list
    // holds that sink once; with the corked one alone, the list is the same but the flag is 0.
    for (const auto& [index, stream] : mirror_->sinkInputs) {
        if (stream.pid == process.pid) {
            playing = playing || !stream.corked;
            auto sink = mirror_->sinks.find(stream.device);
            addDevice(outputs, sink != mirror_->sinks.end() ? &sink->second : nullptr);
        }
    }
    for (const auto& [index, stream] : mirror_->sourceOutputs) {
        if (stream.pid == process.pid) {
            recording = recording || !stream.corked;
            auto source = mirror_->sources.find(stream.device); // monitors are no devices: left out
            addDevice(inputs, source != mirror_->sources.end() ? &source->second : nullptr);
        }
    }
    switch (address.selector) {
    case Selector::objectClass:
        value = static_cast<std::uint32_t>(ClassId::process);
        return Status::ok;
    case Selector::name:
        value = process.name;
        return Status::ok;
    case Selector::processPid:
        value = process.pid;
        return Status::ok;
    case Selector::processParentPid:
        // The parent may not be known; the property is then absent for this process, and no
        // made-up pid is given.
        if (!process.parentPid) {
            return Status::unknownProperty;
        }
        value = *process.parentPid;
        return Status::ok;
    case Selector::processBundleId:
        value = process.bundleId;
        return Status::ok;
    case Selector::processIsRunning:
        value = flag(playing || recording);
        return Status::ok;
    case Selector::processIsRunningInput:
        value = flag(recording);
        return Status::ok;
    case Selector::processIsRunningOutput:
        value = flag(playing);
        return Status::ok;
    // Playback and recording devices are separate answers, so a global address has no meaning here
    // and is refused. Moving the lists out is fine because they were built for this call.
    case Selector::processDevices:
        if (address.scope == Scope::output) {
            value = std::move(outputs);
            return Status::ok;
        }
        if (address.scope == Scope::input) {
            value = std::move(inputs);
            return Status::ok;
        }
        return Status::unknownProperty;
    default:
        return Status::unknownProperty;
    }
}

Status PulseSoundServer::readTap(const Tap& tap, const PropertyAddress& address, PropertyValue& value) const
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
        value = tapFormatNow(tap);
        return Status::ok;
    default:
        return Status::unknownProperty;
    }
}

// Example: a stereo tap made at 48000 Hz reads as 44100 Hz with 2 channels once the default sink
// runs at 44100. If there is no default sink, as can happen during an outage, it falls back to the
// 48000 stored at creation. Since only the answer changes, tap.format must not be taken as the
// current format of a stereo tap.
StreamFormat PulseSoundServer::tapFormatNow(const Tap& tap) const
{
    if (!isStereoKind(tap.description.kind)) {
        return tap.format; // the device's channels, fixed when the tap was made
    }
    const DeviceRecord* output = mirror_->sinkByName(mirror_->defaultSinkName);
    return StreamFormat::float32(output != nullptr ? output->rate : tap.format.sampleRate, 2);
}

// Follows the two steps of readDevice, but the live values (running, rate, cycle size, latency)
// come from the aggregate's AggregateIo and the rest from its description and per-tap lists. No
// server state is read, so it answers during an outage as well.
Status PulseSoundServer::readAggregate(const Aggregate& aggregate, const PropertyAddress& address,
                                       PropertyValue& value) const
{
    switch (address.selector) {
    case Selector::objectClass:
        value = static_cast<std::uint32_t>(ClassId::aggregateDevice);
        return Status::ok;
    case Selector::name:
        value = aggregate.description.name;
        return Status::ok;
    case Selector::deviceUid:
        value = aggregate.description.uid;
        return Status::ok;
    case Selector::transportType:
        value = static_cast<std::uint32_t>(TransportType::aggregate);
        return Status::ok;
    case Selector::isAlive:
        value = std::uint32_t{1};
        return Status::ok;
    case Selector::isRunning:
        value = flag(aggregate.io->running());
        return Status::ok;
    case Selector::nominalSampleRate:
        value = aggregate.io->rate();
        return Status::ok;
    case Selector::hogMode:
        value = std::int32_t{-1};
        return Status::ok;
    case Selector::aggregateTapList:
        // Keeps its length when a tap is destroyed: that position reads kNoObject, so the others
        // still match streamIds and channels by index.
        value = ObjectList(aggregate.taps);
        return Status::ok;
    default:
        break;
    }
    if (!isScoped(address)) {
        return Status::unknownProperty;
    }
    const bool input = address.scope == Scope::input;
    switch (address.selector) {
    case Selector::streamConfiguration:
        // One buffer per tap: two stereo taps give {2, 2} and not one buffer of 4 channels.
        // Aggregates have no output side, so that scope gets the empty layout.
        value = input ? BufferLayout{aggregate.channels} : BufferLayout{};
        return Status::ok;
    case Selector::streams:
        value = input ? ObjectList(aggregate.streamIds) : ObjectList{};
        return Status::ok;
    case Selector::bufferFrameSize:
        value = aggregate.io->cycleFrames();
        return Status::ok;
    case Selector::latency:
        value = input ? aggregate.io->latencyFrames() : 0u;
        return Status::ok;
    case Selector::safetyOffset:
        value = std::uint32_t{0};
        return Status::ok;
    case Selector::streamFormat:
        if (!input) {
            return Status::unknownProperty;
        }
        // Describes the first stream alone. Taps can differ in channel count, so a caller that
        // handles several should ask each stream for its own format.
        value = StreamFormat::float32(aggregate.io->rate(), aggregate.channels.front());
        return Status::ok;
    default:
        return Status::unknownProperty;
    }
}

Status PulseSoundServer::readAggregateStream(const Aggregate& aggregate, std::size_t position,
                                             const PropertyAddress& address, PropertyValue& value) const
{
    switch (address.selector) {
    case Selector::objectClass:
        value = static_cast<std::uint32_t>(ClassId::stream);
        return Status::ok;
    // Channels are numbered from 1 across the whole device, so a stream starts after all those
    // before it. With channels {2, 2, 6}, position 2 starts at 1 + 2 + 2 = 5. The position comes
    // from aggregateByStream and indexes channels directly, so both lists must keep the same
    // order.
    case Selector::startingChannel: {
        std::uint32_t first = 1;
        for (std::size_t i = 0; i < position; ++i) {
            first += aggregate.channels[i];
        }
        value = first;
        return Status::ok;
    }
    case Selector::streamDirection:
        value = std::uint32_t{1};
        return Status::ok;
    case Selector::streamFormat:
        value = StreamFormat::float32(aggregate.io->rate(), aggregate.channels[position]);
        return Status::ok;
    case Selector::latency:
        value = std::uint32_t{0};
        return Status::ok;
    default:
        return Status::unknownProperty;
    }
}

// Must know the same kinds of object as readProperty. A kind added there but not here would make
// isPropertySettable answer badObject for an object that exists. The position is needed for the
// call and then ignored.
bool PulseSoundServer::objectExists(ObjectId object) const
{
    std::size_t position = 0;
    return object == kSystemObject || mirror_->deviceById(object) != nullptr
        || mirror_->deviceByStream(object) != nullptr || mirror_->processById(object) != nullptr
        || taps_.contains(object) || aggregates_.contains(object) || aggregateByStream(object, position) != nullptr;
}

// Writes position only on a match. The pointer is borrowed from aggregates_ and holds while mutex_
// does; a caller that lets go of the lock needs the shared_ptr instead.
const PulseSoundServer::Aggregate* PulseSoundServer::aggregateByStream(ObjectId streamId, std::size_t& position) const
{
    for (const auto& [id, aggregate] : aggregates_) {
        auto it = std::find(aggregate->streamIds.begin(), aggregate->streamIds.end(), streamId);
        if (it != aggregate->streamIds.end()) {
            position = static_cast<std::size_t>(it - aggregate->streamIds.begin());
            return aggregate.get();
        }
    }
    return nullptr;
}

// If several aggregates share a uid, the one with the lowest id is returned, because the map is
// walked in id order.
const PulseSoundServer::Aggregate* PulseSoundServer::aggregateByUid(const std::string& uid) const
{
    for (const auto& [id, aggregate] : aggregates_) {
        if (aggregate->description.uid == uid) {
            return aggregate.get();
        }
    }
    return nullptr;
}

// --- change announcements (mutex_ held) -----------------------------------------------------------------

PulseSoundServer::Snapshot PulseSoundServer::snapshot() const
{
    Snapshot result;
    // The entry is made before anything is read, so an object that answers nothing still counts as
    // present; announceChanges takes a missing entry to mean that the object has gone. Properties
    // that fail to read are left out, which makes "no longer readable" show up as a difference.
    // The empty qualifier is enough because no watched selector needs one.
    auto take = [&](ObjectId object, const std::vector<PropertyAddress>& addresses) {
        auto& values = result[object];
        for (const PropertyAddress& address : addresses) {
            PropertyValue value;
            if (readProperty(object, address, {}, value) == Status::ok) {
                values.emplace_back(address, std::move(value));
            }
        }
    };
    take(kSystemObject, watchedSystem());
    for (const DeviceRecord* device : mirror_->devices()) {
        take(device->id, watchedDevice());
        take(device->streamId, watchedStream());
    }
    // Only what the server can change is recorded, plus the taps, whose format follows it.
    // Aggregates and their streams are not walked, so a changed property of theirs is not detected
    // by comparing snapshots.
    for (const auto& [pid, process] : mirror_->processes) {
        take(process.id, watchedProcess());
    }
    for (const auto& [id, tap] : taps_) {
        take(id, watchedTap());
    }
    return result;
}

// The caller takes the old snapshot before it touches the mirror, and mutex_ stays held across the
// change and this call. Otherwise another change could slip in between and be announced twice or
// not at all.
void PulseSoundServer::announceChanges(const Snapshot& before)
{
    const Snapshot after = snapshot();
    // Gone first: a device announces isAlive before the lists change; a process that was running
    // announces that it stopped.
    for (const auto& [object, values] : before) {
        if (after.contains(object)) {
            continue;
        }
        // The object can no longer be read, so its kind is told from what was recorded for it:
        // processIsRunning is watched for processes alone, transportType for devices alone. A
        // stream or tap that has gone matches neither and gets no announcement of its own.
        const bool wasProcess = std::any_of(values.begin(), values.end(), [](const auto& entry) {
            return entry.first.selector == Selector::processIsRunning;
        });
        const bool wasDevice = std::any_of(values.begin(), values.end(), [](const auto& entry) {
            return entry.first.selector == Selector::transportType;
        });
        if (wasDevice) {
            notifier_.notify(object, {globalAddress(Selector::isAlive)});
        } else if (wasProcess) {
            // Only flags that stood at 1 have changed by the process going away. One that was just
            // playing had 1, 0, 1 for running, input and output, so running and output are
            // announced; one that was idle leaves the list empty.
            std::vector<PropertyAddress> stopped;
            for (const auto& [address, value] : values) {
                const bool running = std::find(runningAddresses().begin(), runningAddresses().end(), address)
                        != runningAddresses().end()
                    && value == PropertyValue{std::uint32_t{1}};
                if (running) {
                    stopped.push_back(address);
                }
            }
            notifier_.notify(object, std::move(stopped));
        }
    }
    auto changedOf = [&](ObjectId object, const auto& values) {
        std::vector<PropertyAddress> changed;
        auto old = before.find(object);
        if (old == before.end()) {
            return changed; // new objects are announced through the lists
        }
        // Catches values that differ and properties that have become readable, such as the device
        // list after a reconnect.
        for (const auto& [address, value] : values) {
            auto match = std::find_if(old->second.begin(), old->second.end(),
                                      [&wanted = address](const auto& entry) { return entry.first == wanted; });
            if (match == old->second.end() || !(match->second == value)) {
                changed.push_back(address);
            }
        }
        // The other half: properties that could be read before and now cannot, such as the default
        // devices when the connection is lost. An address handled here is missing from the new
        // values, so the loop above has not added it already.
        for (const auto& [address, value] : old->second) {
            const bool stillThere = std::any_of(values.begin(), values.end(),
                                                [&wanted = address](const auto& entry) { return entry.first == wanted; });
            if (!stillThere) {
                changed.push_back(address);
            }
        }
        return changed;
    };
    // The system object waits until last, so a device's own changes are handed to the notifier
    // before the lists and defaults that may lead a listener to look at it.
    for (const auto& [object, values] : after) {
        if (object != kSystemObject) {
            notifier_.notify(object, changedOf(object, values));
        }
    }
    if (auto system = after.find(kSystemObject); system != after.end()) {
        notifier_.notify(kSystemObject, changedOf(kSystemObject, system->second));
    }
}

} // namespace quavermint::hal::pulse
