// PulseSoundServer: taps, aggregate devices over them, their record streams and IO procs.
#include "platform/hal/pulse/PulseSoundServer.h"

#include "core/log/Log.h"
#include "platform/hal/pulse/AggregateIo.h"
#include "platform/hal/pulse/PulseLoop.h"
#include "platform/hal/pulse/PulseMirror.h"
#include "platform/hal/pulse/RecordStream.h"
#include "platform/hal/pulse/StereoTapKind.h"

#include <sys/time.h>

#include <algorithm>
#include <array>
#include <chrono>

namespace quavermint::hal::pulse {

namespace {
// The rate of a stereo tap when the mirror has no record of the default sink.
constexpr double kFallbackRate = 48000.0;
// Both bounds are inclusive and hold for the rate a caller sets on an aggregate through
// setProperty.
constexpr double kMinRate = 8000.0;
constexpr double kMaxRate = 384000.0;
static_assert(AggregateIo::kUnknownSink == PA_INVALID_INDEX, "a wish without a sink names none");

// For these kinds the process list names who is left out of the tap. For the other kinds it names
// who is recorded.
bool isExcludingKind(TapKind kind)
{
    return kind == TapKind::stereoGlobalExcluding || kind == TapKind::deviceStreamExcluding;
}

bool contains(const std::vector<std::int32_t>& pids, std::int32_t pid)
{
    return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

// Brings the stream's cork state in line with wantRunning. Before the stream is ready nothing is
// sent; the state callback calls this again on PA_STREAM_READY, so a change made in between is not
// lost.
void applyCork(RecordStream& record)
{
    const bool cork = !record.wantRunning;
    if (record.corked == cork || pa_stream_get_state(record.stream) != PA_STREAM_READY) {
        return;
    }
    // The request is not awaited. corked changes only when an operation came back, so a request
    // that could not be made is tried again on the next call.
    if (pa_operation* op = pa_stream_cork(record.stream, cork ? 1 : 0, nullptr, nullptr)) {
        pa_operation_unref(op);
        record.corked = cork;
    }
}

pa_channel_map channelMapOf(const StreamWish& wish)
{
    pa_channel_map map;
    // The wish's own map counts only when it names every channel. The upper bound keeps the loop
    // inside map.map, which has PA_CHANNELS_MAX entries.
    if (wish.channelMap.size() == wish.channels && wish.channels <= PA_CHANNELS_MAX) {
        pa_channel_map_init(&map);
        map.channels = static_cast<std::uint8_t>(wish.channels);
        for (std::uint32_t i = 0; i < wish.channels; ++i) {
            map.map[i] = static_cast<pa_channel_position_t>(wish.channelMap[i]);
        }
        return map;
    }
    // Stereo taps leave the wish's map empty and end up here with 2 channels.
    if (wish.channels == 2) {
        pa_channel_map_init_stereo(&map);
    } else {
        // For a channel count without a default layout, this takes the layout of a smaller count
        // and labels the remaining channels as auxiliary.
        pa_channel_map_init_extend(&map, wish.channels, PA_CHANNEL_MAP_DEFAULT);
    }
    return map;
}
} // namespace

// The record streams' pa callbacks. All run on the loop thread with the loop lock held.
struct RecordStreamCallbacks {
    // Moves what a record stream delivers into its slot, then lets the aggregate's streams drive
    // the cycles when they all record from one sink. No lock, no allocation.
    static void read(pa_stream* stream, std::size_t, void* userdata);
    // A stream that ends (the server killed it, or could not make it; its sink input moved or
    // went; its sink went; the connection broke) gives its slot back at once; the next reconcile
    // closes it and opens what is wished then, or the repair does when the server ended it.
    static void state(pa_stream* stream, void* userdata);
};

void RecordStreamCallbacks::read(pa_stream* stream, std::size_t, void* userdata)
{
    auto& record = *static_cast<RecordStream*>(userdata);
    // Runs once per stream. Resetting the count brings the pause before the next repair back to
    // the shortest one.
    if (!record.delivered) {
        record.delivered = true;
        record.server->failedStreams_ = 0; // the server makes streams that work again
    }
    for (;;) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        // Zero bytes means the buffer is empty and there is nothing to drop. A hole is different:
        // its data is null but its size is not zero, and it has to be dropped like any other
        // fragment.
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) {
            break;
        }
        // For stereo float samples frameBytes is 8, so a fragment of 3840 bytes holds 480 frames.
        const auto frames = static_cast<std::uint32_t>(bytes / record.frameBytes);
        // The slot is null once the stream has ended. What is left in the buffer is then still
        // drained, but goes nowhere.
        if (record.slot != nullptr) {
            if (data != nullptr) {
                record.slot->write(static_cast<const float*>(data), frames);
            } else {
                record.slot->writeSilence(frames); // a hole in the stream
            }
        }
        pa_stream_drop(stream);
    }
    // Called once per callback, after all waiting fragments are in the slot, so the cycles see
    // everything that has arrived.
    record.io->pump(record.slot);
}

void RecordStreamCallbacks::state(pa_stream* stream, void* userdata)
{
    auto& record = *static_cast<RecordStream*>(userdata);
    switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
        record.ready = true;
        // Catches up with a start or stop that came while the stream was still being made.
        applyCork(record);
        record.server->recordStreamReady();
        break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
        record.ended = true;
        record.io->releaseSlot(record.slot);
        // Without this, closeRecordStream would give the same slot back a second time, and a late
        // read could write into a slot that another stream has acquired since.
        record.slot = nullptr;
        // This only records the end and schedules the repair. The RecordStream stays in its
        // aggregate until a reconcile closes it.
        record.server->recordStreamEnded(record);
        break;
    default:
        break;
    }
}

// --- taps -----------------------------------------------------------------------------------------------

TapCapabilities PulseSoundServer::tapCapabilities() const
{
    // A muted sink input hands silence to its monitor streams too, so muting what is tapped would
    // silence the tap: mute behaviours other than unmuted are not offered.
    return TapCapabilities{true, true, false};
}

// Checks the description against the mirror and stores the tap. No record stream is opened here:
// that happens when an aggregate device lists the tap. tapOut is written only on success.
Status PulseSoundServer::createProcessTap(const TapDescription& description, ObjectId& tapOut)
{
    if (description.muteBehaviour != MuteBehaviour::unmuted) {
        return Status::illegalOperation;
    }
    std::lock_guard lock(mutex_);
    if (!connected_) {
        return Status::serverUnavailable;
    }
    Tap tap;
    tap.description = description;
    if (isStereoKind(description.kind)) {
        // Stereo taps follow no particular device, so the default sink lends only its rate; the
        // channel count is fixed at 2.
        const DeviceRecord* output = mirror_->sinkByName(mirror_->defaultSinkName);
        tap.format = StreamFormat::float32(output != nullptr ? output->rate : kFallbackRate, 2);
    } else {
        const DeviceRecord* sink = mirror_->sinkByName(description.deviceUid);
        if (sink == nullptr || description.stream != 0) {
            return Status::badDevice; // a sink has exactly one output stream
        }
        tap.format = StreamFormat::float32(sink->rate, sink->channels);
    }
    // An excluding tap may name processes that do not exist, since wishesForTap skips those. A tap
    // that records listed processes needs each of them to exist now.
    if (!isExcludingKind(description.kind)) {
        for (ObjectId process : description.processes) {
            if (mirror_->processById(process) == nullptr) {
                return Status::badObject;
            }
        }
    }
    tap.id = newId();
    tapOut = tap.id;
    taps_.emplace(tap.id, std::move(tap));
    notifier_.notify(kSystemObject, {globalAddress(Selector::tapList)});
    return Status::ok;
}

Status PulseSoundServer::destroyProcessTap(ObjectId tap)
{
    // The loop lock comes before mutex_ wherever both are taken. The stream callbacks run with the
    // loop lock held and then take mutex_, so the reverse order could deadlock.
    LoopLock loop(*loop_);
    std::lock_guard lock(mutex_);
    // The tap has to leave taps_ before the reconcile below, which looks its wishes up there.
    if (taps_.erase(tap) == 0) {
        return Status::badObject;
    }
    for (auto& [id, aggregate] : aggregates_) {
        if (std::find(aggregate->taps.begin(), aggregate->taps.end(), tap) != aggregate->taps.end()) {
            // The entry is blanked, not removed. Its position ties it to the aggregate's channels
            // and streamIds and to the slots of its streams, so removing it would shift every
            // later tap.
            std::replace(aggregate->taps.begin(), aggregate->taps.end(), tap, kNoObject);
            notifier_.notify(id, {globalAddress(Selector::aggregateTapList)});
            reconcile(*aggregate); // its streams close: the aggregate delivers silence for it
        }
    }
    notifier_.notify(kSystemObject, {globalAddress(Selector::tapList)});
    return Status::ok;
}

// --- aggregate devices ----------------------------------------------------------------------------------

Status PulseSoundServer::createAggregateDevice(const AggregateDeviceDescription& description, ObjectId& deviceOut)
{
    if (description.taps.empty() || description.uid.empty()) {
        return Status::illegalOperation;
    }
    LoopLock loop(*loop_);
    std::lock_guard lock(mutex_);
    if (!connected_) {
        return Status::serverUnavailable;
    }
    // The uid has to be new among both the server's own devices and the aggregates made here.
    if (mirror_->deviceByUid(description.uid) != nullptr || aggregateByUid(description.uid) != nullptr) {
        return Status::illegalOperation;
    }
    auto aggregate = std::make_shared<Aggregate>();
    aggregate->description = description;
    double rate = 0;
    // Entries refer to taps by uuid. An unknown one ends the call before anything is registered,
    // and the half-built aggregate is simply dropped.
    for (const AggregateTap& entry : description.taps) {
        auto it = std::find_if(taps_.begin(), taps_.end(),
                               [&](const auto& tap) { return tap.second.description.uuid == entry.uid; });
        if (it == taps_.end()) {
            return Status::badObject;
        }
        const StreamFormat format = tapFormatNow(it->second);
        aggregate->taps.push_back(it->first);
        aggregate->channels.push_back(format.channels);
        // The first tap with a positive rate sets the rate of the whole aggregate. With taps at
        // 44100 and 48000, in that order, it runs at 44100 and the streams of both are opened at
        // that rate.
        rate = rate > 0 ? rate : format.sampleRate;
    }
    aggregate->id = newId();
    // One stream id per tap, in the same order as taps and channels.
    for (std::size_t i = 0; i < aggregate->taps.size(); ++i) {
        aggregate->streamIds.push_back(newId());
    }
    aggregate->io = std::make_unique<AggregateIo>(aggregate->id, aggregate->channels, rate, options_.ioCycleFrames);
    aggregate->io->setPushWithinOneSink(options_.pushWithinOneSink);
    // With tapAutoStart the record streams run from the start, before any IO proc does.
    aggregate->streamsRunning = description.tapAutoStart;
    deviceOut = aggregate->id;
    // The reference stays valid after the move below, because only the shared pointer moves and
    // not the Aggregate it points to.
    Aggregate& made = *aggregate;
    aggregates_.emplace(made.id, std::move(aggregate));
    // Has to follow the emplace: the loop priority is worked out from the entries of aggregates_.
    reconcile(made);
    notifier_.notify(kSystemObject, {globalAddress(Selector::devices)});
    return Status::ok;
}

Status PulseSoundServer::destroyAggregateDevice(ObjectId device)
{
    std::shared_ptr<Aggregate> gone;
    {
        LoopLock loop(*loop_);
        std::lock_guard lock(mutex_);
        auto it = aggregates_.find(device);
        if (it == aggregates_.end()) {
            // A device of the server itself exists but cannot be destroyed here, which is told
            // apart from an id that names nothing.
            return mirror_->deviceById(device) != nullptr ? Status::illegalOperation : Status::badObject;
        }
        gone = std::move(it->second);
        aggregates_.erase(it);
        // The streams close while the AggregateIo still exists, since each record keeps a plain
        // pointer to it and may hold one of its slots.
        for (auto& stream : gone->streams) {
            closeRecordStream(*stream);
        }
        gone->streams.clear();
        updateLoopPriority();
        notifier_.notify(kSystemObject, {globalAddress(Selector::devices)});
    }
    gone.reset(); // stops its IO procs and joins its IO thread, outside every lock
    return Status::ok;
}

// The pointer is not owning. It may be used only while mutex_ stays held, as the aggregate can be
// erased afterwards.
PulseSoundServer::Aggregate* PulseSoundServer::findAggregate(ObjectId id)
{
    auto it = aggregates_.find(id);
    return it == aggregates_.end() ? nullptr : it->second.get();
}

// --- IO procs -------------------------------------------------------------------------------------------

Status PulseSoundServer::createIoProc(ObjectId device, IoProc proc, IoProcId& id)
{
    std::lock_guard lock(mutex_);
    Aggregate* aggregate = findAggregate(device);
    if (aggregate == nullptr) {
        return objectExists(device) ? Status::illegalOperation : Status::badObject;
    }
    if (!proc) {
        return Status::illegalOperation;
    }
    // Ids only count up. When addProc refuses the proc, its number is spent and not handed out
    // again, and the caller's id stays untouched.
    const IoProcId made = nextIoProc_++;
    const Status status = aggregate->io->addProc(made, std::move(proc));
    if (status == Status::ok) {
        id = made;
    }
    return status;
}

Status PulseSoundServer::destroyIoProc(ObjectId device, IoProcId id)
{
    // The shared reference keeps the aggregate alive after mutex_ is released, even if the device
    // is destroyed meanwhile.
    std::shared_ptr<Aggregate> aggregate;
    {
        std::lock_guard lock(mutex_);
        auto it = aggregates_.find(device);
        if (it == aggregates_.end()) {
            return Status::badObject;
        }
        aggregate = it->second;
    }
    const bool wasRunning = aggregate->io->running();
    if (!aggregate->io->removeProc(id)) {
        return Status::badObject;
    }
    // Only the removal that takes the device from running to idle touches the streams and
    // notifies; while other procs run, both stay as they are.
    if (wasRunning && !aggregate->io->running()) {
        LoopLock loop(*loop_);
        std::lock_guard lock(mutex_);
        // Idle does not always mean corked: with tapAutoStart the streams go on recording without
        // a proc.
        setStreamsRunning(*aggregate, aggregate->description.tapAutoStart);
        notifier_.notify(device, {globalAddress(Selector::isRunning)});
    }
    return Status::ok;
}

// Starts the proc, then uncorks the streams, then waits until they are ready. If they do not get
// ready in time, the start is undone and the reason returned.
Status PulseSoundServer::startDevice(ObjectId device, IoProcId id)
{
    std::shared_ptr<Aggregate> aggregate;
    {
        std::lock_guard lock(mutex_);
        auto it = aggregates_.find(device);
        if (it == aggregates_.end()) {
            return Status::badObject;
        }
        if (!connected_) {
            return Status::serverUnavailable;
        }
        aggregate = it->second;
    }
    const bool wasRunning = aggregate->io->running();
    const Status status = aggregate->io->startProc(id);
    if (status != Status::ok) {
        return status;
    }
    {
        LoopLock loop(*loop_);
        std::lock_guard lock(mutex_);
        setStreamsRunning(*aggregate, true);
        if (!wasRunning) {
            notifier_.notify(device, {globalAddress(Selector::isRunning)});
        }
    }
    // Called with no lock held: it takes the locks itself, and the loop thread needs them to
    // report the streams as ready.
    const Status ready = awaitRecordStreams(*aggregate);
    if (ready != Status::ok) {
        // Not started after all: nothing of this start keeps running.
        QM_LOG_WARN("Sound server: the record streams of aggregate {} did not start within {} ms", device,
                    options_.requestTimeout.count());
        aggregate->io->stopProc(id);
        // If another proc was running before this call, or is running now, the streams belong to
        // it too and are left running.
        if (!wasRunning && !aggregate->io->running()) {
            LoopLock loop(*loop_);
            std::lock_guard lock(mutex_);
            setStreamsRunning(*aggregate, aggregate->description.tapAutoStart);
            notifier_.notify(device, {globalAddress(Selector::isRunning)});
        }
    }
    return ready;
}

Status PulseSoundServer::stopDevice(ObjectId device, IoProcId id)
{
    if (AggregateIo* io = AggregateIo::current(); io != nullptr && io->device() == device) {
        // From inside the device's own IO proc: no lock, no wait. Its streams keep running until
        // the next call that changes the device (destroying the proc or the device).
        return io->stopProc(id);
    }
    std::shared_ptr<Aggregate> aggregate;
    {
        std::lock_guard lock(mutex_);
        auto it = aggregates_.find(device);
        if (it == aggregates_.end()) {
            return Status::badObject;
        }
        aggregate = it->second;
    }
    const bool wasRunning = aggregate->io->running();
    const Status status = aggregate->io->stopProc(id);
    // Another proc still needs the streams, so only the last stop goes on to cork them.
    if (status != Status::ok || aggregate->io->running()) {
        return status;
    }
    LoopLock loop(*loop_);
    std::lock_guard lock(mutex_);
    setStreamsRunning(*aggregate, aggregate->description.tapAutoStart);
    if (wasRunning) {
        notifier_.notify(device, {globalAddress(Selector::isRunning)});
    }
    return Status::ok;
}

// --- the one settable property --------------------------------------------------------------------------

Status PulseSoundServer::setProperty(ObjectId object, const PropertyAddress& address, const PropertyValue& value)
{
    LoopLock loop(*loop_);
    std::lock_guard lock(mutex_);
    PropertyValue current;
    // Reading first sorts out unknown objects and properties with readProperty's own status, so
    // what fails below exists but cannot be set.
    const Status readable = readProperty(object, address, {}, current);
    if (readable != Status::ok) {
        return readable;
    }
    Aggregate* aggregate = findAggregate(object);
    if (aggregate == nullptr || address.selector != Selector::nominalSampleRate) {
        return Status::illegalOperation; // the server picks the rates of its sinks and sources
    }
    const double* rate = std::get_if<double>(&value);
    if (rate == nullptr) {
        return Status::badPropertySize;
    }
    // Written as a negated range so that NaN, for which every comparison is false, is refused too.
    // 8000 and 384000 pass, 7999 does not.
    if (!(*rate >= kMinRate && *rate <= kMaxRate)) {
        return Status::unsupportedFormat;
    }
    if (aggregate->io->rate() == *rate) {
        return Status::ok;
    }
    // Has to come before the reconcile, because the wishes take their rate from the AggregateIo.
    aggregate->io->setRate(*rate);
    reconcile(*aggregate); // every record stream is opened again at the new rate
    notifier_.notify(object, {globalAddress(Selector::nominalSampleRate), inputAddress(Selector::streamFormat)});
    for (ObjectId stream : aggregate->streamIds) {
        notifier_.notify(stream, {globalAddress(Selector::streamFormat)});
    }
    return Status::ok;
}

// --- record streams (loop lock and mutex_ held) -------------------------------------------------------

void PulseSoundServer::reconcileStreams()
{
    for (auto& [id, aggregate] : aggregates_) {
        reconcile(*aggregate);
    }
}

// Compares the streams wished for now with the open ones, closes those that no longer fit and
// opens the missing ones. Without a connection the wish list is empty, so every stream closes.
void PulseSoundServer::reconcile(Aggregate& aggregate)
{
    const std::vector<StreamWish> wishes = connected_ ? wishesFor(aggregate) : std::vector<StreamWish>{};
    // Closing comes before opening so that the freed slots can be taken by the new streams.
    std::erase_if(aggregate.streams, [&](const std::unique_ptr<RecordStream>& stream) {
        const bool wished = std::find(wishes.begin(), wishes.end(), stream->wish) != wishes.end();
        // An ended stream that awaits repair stays in the list and counts as open. Otherwise any
        // reconcile in between would open it again at once and bypass the pause set by
        // scheduleStreamRepair.
        if ((stream->ended && !stream->awaitingRepair) || !wished) {
            closeRecordStream(*stream);
            return true;
        }
        return false;
    });
    for (const StreamWish& wish : wishes) {
        const bool open = std::any_of(aggregate.streams.begin(), aggregate.streams.end(),
                                      [&](const auto& stream) { return stream->wish == wish; });
        if (!open) {
            openRecordStream(aggregate, wish);
        }
    }
    updateLoopPriority();
}

void PulseSoundServer::updateLoopPriority()
{
    // A clock-driven aggregate runs dry when the loop is late; pushed cycles only wait for it.
    loop_->setRealtime(std::any_of(aggregates_.begin(), aggregates_.end(),
                                   [](const auto& entry) { return entry.second->io->waitsOnClock(); }));
}

std::vector<StreamWish> PulseSoundServer::wishesFor(const Aggregate& aggregate) const
{
    std::vector<StreamWish> wishes;
    // Blanked taps are skipped but still counted: with the second of three taps destroyed, the
    // wishes carry positions 0 and 2.
    for (std::size_t position = 0; position < aggregate.taps.size(); ++position) {
        auto it = taps_.find(aggregate.taps[position]);
        if (it != taps_.end()) {
            wishesForTap(position, it->second, aggregate.io->rate(), wishes);
        }
    }
    return wishes;
}

void PulseSoundServer::wishesForTap(std::size_t position, const Tap& tap, double rate,
                                    std::vector<StreamWish>& wishes) const
{
    const TapDescription& description = tap.description;
    const bool stereo = isStereoKind(description.kind);
    const bool excluding = isExcludingKind(description.kind);
    // The pids the description names that are still process objects. A process object that is gone
    // never comes back, so an exclusion only matters while its object lives.
    std::vector<std::int32_t> pids;
    for (ObjectId object : description.processes) {
        if (const ProcessRecord* process = mirror_->processById(object)) {
            pids.push_back(process->pid);
        }
    }
    const DeviceRecord* device = stereo ? mirror_->sinkByName(mirror_->defaultSinkName)
                                        : mirror_->sinkByName(description.deviceUid);
    // A sinkInput of PA_INVALID_INDEX asks for the whole monitor of the sink, any other value for
    // that one sink input.
    auto wish = [&](const DeviceRecord& sink, std::uint32_t sinkInput) {
        StreamWish made;
        made.tap = position;
        made.source = sink.monitorSource;
        made.sink = sink.index;
        made.sinkInput = sinkInput;
        made.channels = tap.format.channels;
        // Only a device tap keeps the sink's channel layout. An empty map makes channelMapOf
        // choose the stereo one.
        if (!stereo) {
            made.channelMap = sink.channelMap;
        }
        made.rate = rate;
        wishes.push_back(std::move(made));
    };
    // Also reached when all excluded processes have gone. One monitor stream then replaces one
    // stream per sink input.
    if (excluding && pids.empty()) {
        // Nobody to leave out: the whole monitor of the default sink (global) or of the device.
        if (device != nullptr) {
            wish(*device, PA_INVALID_INDEX);
        }
        return;
    }
    // One stream per sink input: of every process but the excluded ones, or of the listed ones.
    for (const auto& [index, input] : mirror_->sinkInputs) {
        // With pid 100 listed and inputs from 100 and 200, an excluding tap skips the first and
        // records the second; a listing tap does the reverse.
        if (contains(pids, input.pid) == excluding) {
            continue;
        }
        auto sink = mirror_->sinks.find(input.device);
        // A stereo tap takes inputs on every known sink, a device tap only those on its own. The
        // test compares addresses, so it relies on sinkByName returning the record stored in
        // mirror_->sinks.
        if (sink == mirror_->sinks.end() || (!stereo && &sink->second != device)) {
            continue;
        }
        wish(sink->second, index);
    }
}

void PulseSoundServer::openRecordStream(Aggregate& aggregate, const StreamWish& wish)
{
    // Nothing is scheduled here; the wish stays open until a later reconcile finds the context
    // ready and the monitor source named.
    if (context_ == nullptr || pa_context_get_state(context_) != PA_CONTEXT_READY || wish.source.empty()) {
        return;
    }
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = static_cast<std::uint32_t>(wish.rate);
    spec.channels = static_cast<std::uint8_t>(wish.channels);
    const pa_channel_map map = channelMapOf(wish);
    if (!pa_sample_spec_valid(&spec) || !pa_channel_map_valid(&map)) {
        QM_LOG_WARN("Sound server: cannot record {} ch at {} Hz for aggregate {}", wish.channels, wish.rate,
                    aggregate.id);
        return;
    }
    auto record = std::make_unique<RecordStream>();
    record->wish = wish;
    record->server = this;
    record->io = aggregate.io.get();
    record->frameBytes = static_cast<std::uint32_t>(pa_frame_size(&spec));
    record->wantRunning = aggregate.streamsRunning;
    // Has to match the PA_STREAM_START_CORKED flag below, since applyCork sends nothing when it
    // believes the state is already right.
    record->corked = !aggregate.streamsRunning;
    record->slot = aggregate.io->acquireSlot(wish.tap, wish.sink);
    if (record->slot == nullptr) {
        QM_LOG_WARN("Sound server: tap {} of aggregate {} records {} streams already; sink input {} is left out",
                    wish.tap, aggregate.id, AggregateIo::kMaxStreamsPerTap, wish.sinkInput);
        return;
    }
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_MEDIA_NAME, aggregate.description.name.c_str());
    record->stream = pa_stream_new_with_proplist(context_, "Quavermint tap", &spec, &map, properties);
    pa_proplist_free(properties);
    // A stream that cannot even be sent is tried again as one the server ended.
    const auto unsent = [&] {
        QM_LOG_WARN("Sound server: cannot record {} for aggregate {}: {}", wish.source, aggregate.id,
                    pa_strerror(pa_context_errno(context_)));
        closeRecordStream(*record);
        ++failedStreams_;
        scheduleStreamRepair();
    };
    if (record->stream == nullptr) {
        unsent();
        return;
    }
    // Narrows the monitor down to a single sink input. This has to be set before the stream is
    // connected.
    if (wish.sinkInput != PA_INVALID_INDEX && pa_stream_set_monitor_stream(record->stream, wish.sinkInput) < 0) {
        unsent();
        return;
    }
    // The callbacks keep a plain pointer to the record. It stays valid when the unique_ptr moves
    // into the vector and when that vector grows.
    pa_stream_set_read_callback(record->stream, &RecordStreamCallbacks::read, record.get());
    pa_stream_set_state_callback(record->stream, &RecordStreamCallbacks::state, record.get());
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(-1);
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    // Asks for fragments of one IO cycle: 512 frames of stereo float would be 512 * 8 = 4096
    // bytes. The fields set to -1 leave the choice to the server.
    attributes.fragsize = aggregate.io->cycleFrames() * record->frameBytes;
    // PA_STREAM_ADJUST_LATENCY has the server fit the source's latency to fragsize.
    // PA_STREAM_DONT_MOVE keeps the stream from being moved to another source.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE
                                                      | (record->corked ? PA_STREAM_START_CORKED : 0));
    // Success only means the request was sent. Whether the stream gets made is reported later to
    // the state callback.
    if (pa_stream_connect_record(record->stream, wish.source.c_str(), &attributes, flags) < 0) {
        unsent();
        return;
    }
    aggregate.streams.push_back(std::move(record));
}

void PulseSoundServer::closeRecordStream(RecordStream& record)
{
    // The slot is already null when the state callback gave it back, so it is returned only once.
    if (record.slot != nullptr) {
        record.io->releaseSlot(record.slot);
        record.slot = nullptr;
    }
    releaseStream(record.stream);
    record.stream = nullptr;
}

void PulseSoundServer::recordStreamReady()
{
    std::lock_guard lock(mutex_);
    // Counted under mutex_ so that awaitRecordStreams can tell whether something happened since
    // its last look.
    ++streamEvents_;
    streamsChanged_.notify_all();
}

void PulseSoundServer::recordStreamEnded(RecordStream& record)
{
    {
        // The waiters are woken here too, so a start notices that a stream ended and checks again.
        std::lock_guard lock(mutex_);
        ++streamEvents_;
        streamsChanged_.notify_all();
    }
    if (closing_ || context_ == nullptr || pa_context_get_state(context_) != PA_CONTEXT_READY) {
        return; // the connection went: every stream is made again once it is back
    }
    const bool sent = record.ready;
    // A stream that had delivered starts the count afresh. Only streams that end without
    // delivering anything lengthen the pause.
    failedStreams_ = record.delivered ? 0 : failedStreams_ + 1;
    record.awaitingRepair = true;
    QM_LOG_WARN("Sound server: the server ended the record stream of {} for aggregate {}{}; making it again",
                record.wish.source, record.io->device(), sent ? "" : " before it was made");
    scheduleStreamRepair();
}

void PulseSoundServer::scheduleStreamRepair()
{
    // The first repair follows at once; a server that keeps ending new streams is asked less often.
    static constexpr std::array kPauses{20, 100, 250, 500, 1000}; // milliseconds
    // One timer serves all streams: those that end while it is pending are repaired in the same
    // run.
    if (repairTimer_ != nullptr || closing_) {
        return;
    }
    // The count picks the pause: 0 gives 20 ms, 1 gives 100 ms, and from 4 on it stays at 1000 ms.
    const int pause = kPauses[std::min<std::size_t>(failedStreams_, kPauses.size() - 1)];
    timeval when{};
    gettimeofday(&when, nullptr);
    pa_timeval_add(&when, static_cast<pa_usec_t>(pause) * PA_USEC_PER_MSEC);
    repairTimer_ = loop_->api()->time_new(loop_->api(), &when, &PulseSoundServer::onRepairTimer, this);
}

void PulseSoundServer::onRepairTimer(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* self)
{
    auto& server = *static_cast<PulseSoundServer*>(self);
    api->time_free(event);
    // Cleared before the reconcile below. If a stream cannot be sent there, scheduleStreamRepair
    // must be able to set a new timer, which it does not do while this pointer is set.
    server.repairTimer_ = nullptr;
    std::lock_guard lock(server.mutex_);
    for (auto& [id, aggregate] : server.aggregates_) {
        for (auto& stream : aggregate->streams) {
            server.remadeStreams_ += stream->awaitingRepair ? 1 : 0;
            // Without the mark, the reconcile closes the ended streams and opens in their place
            // what is wished by now.
            stream->awaitingRepair = false;
        }
    }
    server.reconcileStreams();
}

// True when each current wish has a live, ready stream. An aggregate with no wishes, for example
// when no listed process is playing, is ready at once.
bool PulseSoundServer::streamsReady(const Aggregate& aggregate) const
{
    for (const StreamWish& wish : wishesFor(aggregate)) {
        const auto ofThisTap = [&](const auto& stream) { return stream->wish.tap == wish.tap; };
        const auto made = [&](const auto& stream) { return stream->wish == wish && stream->ready && !stream->ended; };
        // A tap that has used up its streams cannot meet its remaining wishes, so they must not
        // hold up the start until it times out.
        const bool tapFull = static_cast<std::size_t>(std::count_if(aggregate.streams.begin(), aggregate.streams.end(),
                                                                    ofThisTap))
            >= AggregateIo::kMaxStreamsPerTap; // the rest is left out (openRecordStream says so)
        if (!tapFull && std::none_of(aggregate.streams.begin(), aggregate.streams.end(), made)) {
            return false;
        }
    }
    return true;
}

Status PulseSoundServer::awaitRecordStreams(const Aggregate& aggregate)
{
    // One deadline for all rounds: events that leave some stream unready do not extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + options_.requestTimeout;
    for (;;) {
        std::uint64_t seen = 0;
        {
            LoopLock loop(*loop_);
            std::lock_guard lock(mutex_);
            if (!connected_) {
                return Status::serverUnavailable;
            }
            if (streamsReady(aggregate)) {
                return Status::ok;
            }
            // Taken under the same lock as the check above. An event that comes before the wait
            // below changes the count, so the wait returns at once instead of missing it.
            seen = streamEvents_;
        }
        // Waits without the loop lock, which the loop thread needs to run the callbacks that are
        // being waited for.
        std::unique_lock lock(mutex_);
        if (!streamsChanged_.wait_until(lock, deadline, [&] { return streamEvents_ != seen || !connected_; })) {
            return Status::timedOut;
        }
    }
}

void PulseSoundServer::setStreamsRunning(Aggregate& aggregate, bool running)
{
    // Remembered on the aggregate as well, so that streams opened later start in the same state.
    aggregate.streamsRunning = running;
    for (auto& stream : aggregate.streams) {
        // Stored for streams that are not ready yet too; they apply it when they become ready.
        stream->wantRunning = running;
        applyCork(*stream);
    }
}

} // namespace quavermint::hal::pulse
