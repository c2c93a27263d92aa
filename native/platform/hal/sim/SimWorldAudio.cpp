// SimWorld: taps, aggregate devices, IO procs, the simulated clock and what taps hear.
#include "platform/hal/sim/SimWorld.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quavermint::hal::sim {

namespace {
// Long double, because nanos * rate outgrows the 53 bits of a double: one hour at 48 kHz already
// gives 3.6e12 * 48000, about 1.7e17.
constexpr long double kNanosPerSecond = 1e9L;
constexpr double kFallbackRate = 48000.0;
constexpr std::uint32_t kFallbackFrames = 512;

bool contains(const std::vector<ObjectId>& list, ObjectId id)
{
    return std::find(list.begin(), list.end(), id) != list.end();
}

bool isStereoKind(TapKind kind)
{
    return kind == TapKind::stereoGlobalExcluding || kind == TapKind::stereoMixdownOfProcesses;
}

// Tells how the tap's process list is read: as the processes to leave out for these kinds, as the
// ones to hear for the others.
bool isExcludingKind(TapKind kind)
{
    return kind == TapKind::stereoGlobalExcluding || kind == TapKind::deviceStreamExcluding;
}
} // namespace

// --- taps -----------------------------------------------------------------------------------------

TapCapabilities SimWorld::tapCapabilities() const
{
    std::lock_guard lock(mutex_);
    return capabilities_;
}

Status SimWorld::createProcessTap(const TapDescription& description, ObjectId& tapOut)
{
    // An injected failure is answered before mutex_ is taken and before the world is touched, so a
    // failed call leaves no tap, no notification and tapOut unwritten. The other calls that
    // consult failures_ follow the same order.
    if (auto failure = failures_.take(SimCall::createProcessTap, kNoObject)) {
        return *failure;
    }
    std::lock_guard lock(mutex_);
    if ((description.kind == TapKind::deviceStreamExcluding && !capabilities_.deviceStreamExcluding)
        || (description.kind == TapKind::deviceStreamOfProcesses && !capabilities_.deviceStreamOfProcesses)
        || (description.muteBehaviour != MuteBehaviour::unmuted && !capabilities_.muteBehaviour)) {
        return Status::illegalOperation;
    }
    // Must come before tapFormatFor(), which looks the device up again and indexes its streams
    // without checking either.
    if (!isStereoKind(description.kind)) {
        const Device* device = findDeviceByUid(description.deviceUid);
        if (device == nullptr || description.stream >= device->spec.outputStreams.size()) {
            return Status::badDevice;
        }
    }
    // Listed processes must exist now. An exclusion list may name unknown ids, which match no
    // process when the tap is rendered.
    if (!isExcludingKind(description.kind)) {
        for (ObjectId process : description.processes) {
            if (findProcess(process) == nullptr) {
                return Status::badObject;
            }
        }
    }
    Tap tap;
    tap.id = newId();
    tap.description = description;
    tap.format = tapFormatFor(description);
    tapOut = tap.id;
    taps_.emplace(tap.id, std::move(tap));
    announce(kSystemObject, {globalAddress(Selector::tapList)});
    return Status::ok;
}

Status SimWorld::destroyProcessTap(ObjectId tap)
{
    if (auto failure = failures_.take(SimCall::destroyProcessTap, tap)) {
        return *failure;
    }
    std::lock_guard lock(mutex_);
    // Aggregates that name this tap are not touched here. renderTap() looks the tap up by id each
    // cycle, finds nothing and leaves its buffer at zero, so their IO goes on.
    if (taps_.erase(tap) == 0) {
        return Status::badObject;
    }
    announce(kSystemObject, {globalAddress(Selector::tapList)});
    return Status::ok;
}

// Stereo kinds get two channels at the default output's rate, or 48 kHz without one. Device-stream
// kinds take the rate of their device and the width of their stream: with outputStreams {2, 6},
// stream 1 gives six channels. For those the caller must have checked device and stream already.
StreamFormat SimWorld::tapFormatFor(const TapDescription& description) const
{
    if (isStereoKind(description.kind)) {
        const Device* output = findDevice(defaultOutput_);
        return StreamFormat::float32(output != nullptr ? output->spec.sampleRate : kFallbackRate, 2);
    }
    const Device* device = findDeviceByUid(description.deviceUid);
    return StreamFormat::float32(device->spec.sampleRate, device->spec.outputStreams[description.stream]);
}

// --- aggregate devices ----------------------------------------------------------------------------

Status SimWorld::createAggregateDevice(const AggregateDeviceDescription& description, ObjectId& deviceOut)
{
    if (auto failure = failures_.take(SimCall::createAggregateDevice, kNoObject)) {
        return *failure;
    }
    std::lock_guard lock(mutex_);
    // An aggregate needs at least one tap and a uid that no device in the world bears, since
    // findDeviceByUid() has to stay unambiguous.
    if (description.taps.empty() || description.uid.empty() || findDeviceByUid(description.uid) != nullptr) {
        return Status::illegalOperation;
    }
    Device device;
    device.overTaps = true;
    device.description = description;
    // Builds a local Device, so an unknown tap can return from the middle of the loop with nothing
    // to undo and no id used up.
    for (const AggregateTap& entry : description.taps) {
        auto it = std::find_if(taps_.begin(), taps_.end(),
                               [&](const auto& tap) { return tap.second.description.uuid == entry.uid; });
        if (it == taps_.end()) {
            return Status::badObject;
        }
        device.taps.push_back(it->first);
        // One input stream per tap, in the same order. prepareIoCycle() indexes both lists with
        // the same i.
        device.spec.inputStreams.push_back(it->second.format.channels);
        // The first tap sets the rate of the whole aggregate. Later taps are rendered at that rate
        // too, whatever their own format says: after a 48000 Hz tap, a 44100 Hz one is also
        // rendered at 48000.
        if (device.taps.size() == 1) {
            device.spec.sampleRate = it->second.format.sampleRate;
        }
    }
    device.id = newId();
    device.spec.name = description.name;
    device.spec.uid = description.uid;
    device.spec.transport = TransportType::aggregate;
    device.spec.bufferFrames = kFallbackFrames;
    makeStreams(device, true);
    deviceOut = device.id;
    deviceOrder_.push_back(device.id);
    devices_.emplace(device.id, std::move(device));
    announce(kSystemObject, {globalAddress(Selector::devices)});
    return Status::ok;
}

// Works in two phases. Under mutex_ the IO procs are marked as stopped and everything is
// unregistered; the gates are closed once the mutex is free again.
Status SimWorld::destroyAggregateDevice(ObjectId id)
{
    if (auto failure = failures_.take(SimCall::destroyAggregateDevice, id)) {
        return *failure;
    }
    std::vector<std::shared_ptr<IoProcState>> stopped;
    {
        std::lock_guard lock(mutex_);
        Device* device = findDevice(id);
        if (device == nullptr) {
            return Status::badObject;
        }
        // Devices that are not aggregates over taps are refused here; removeDevice() is the way to
        // unplug those.
        if (!device->overTaps) {
            return Status::illegalOperation;
        }
        // Collects the running procs first: the shared pointers in `stopped` keep their states
        // alive for the gate closing below, after the map has let go of them.
        stopIoProcsOf(id, stopped);
        for (const auto& state : stopped) {
            ioProcs_.erase(state->id);
        }
        // Takes out the procs that were created but are not running, which stopIoProcsOf() does
        // not collect.
        std::erase_if(ioProcs_, [id](const auto& entry) { return entry.second->device == id; });
        dropStreams(*device, true);
        devices_.erase(id);
        std::erase(deviceOrder_, id);
        announce(kSystemObject, {globalAddress(Selector::devices)});
        // Runs after the device has been erased, so that firstDeviceWith() cannot choose the same
        // device again.
        if (defaultOutput_ == id) {
            defaultOutput_ = firstDeviceWith(false);
            announce(kSystemObject, {globalAddress(Selector::defaultOutputDevice)});
        }
        if (defaultInput_ == id) {
            defaultInput_ = firstDeviceWith(true);
            announce(kSystemObject, {globalAddress(Selector::defaultInputDevice)});
        }
    }
    // Done without mutex_, because an IO proc that is running at this moment may need that mutex
    // for a call into the world.
    for (auto& state : stopped) {
        state->gate.close();
    }
    return Status::ok;
}

// Needs mutex_ held. It neither erases entries nor closes gates: the caller does both, the closing
// after it has released the mutex.
void SimWorld::stopIoProcsOf(ObjectId device, std::vector<std::shared_ptr<IoProcState>>& stopped)
{
    for (auto& [handle, state] : ioProcs_) {
        if (state->device == device && state->running) {
            state->running = false;
            stopped.push_back(state);
        }
    }
}

// --- IO procs -------------------------------------------------------------------------------------

Status SimWorld::createIoProc(ObjectId deviceId, IoProc proc, IoProcId& id)
{
    if (auto failure = failures_.take(SimCall::createIoProc, deviceId)) {
        return *failure;
    }
    std::lock_guard lock(mutex_);
    const Device* device = findDevice(deviceId);
    if (device == nullptr) {
        return Status::badObject;
    }
    // Only aggregates over taps take IO procs, and an empty function is refused here so that
    // advance() can call proc without a check.
    if (!device->overTaps || !proc) {
        return Status::illegalOperation;
    }
    auto state = std::make_shared<IoProcState>();
    state->id = nextHandle_++;
    state->device = deviceId;
    state->proc = std::move(proc);
    // Read before the next line moves the pointer away. The new proc stays idle until
    // startDevice().
    id = state->id;
    ioProcs_.emplace(state->id, std::move(state));
    return Status::ok;
}

Status SimWorld::destroyIoProc(ObjectId device, IoProcId id)
{
    if (auto failure = failures_.take(SimCall::destroyIoProc, device)) {
        return *failure;
    }
    std::shared_ptr<IoProcState> state;
    {
        std::lock_guard lock(mutex_);
        auto it = ioProcs_.find(id);
        // A valid id paired with the wrong device is refused, so a caller cannot destroy another
        // device's proc by a mixed-up handle.
        if (it == ioProcs_.end() || it->second->device != device) {
            return Status::badObject;
        }
        // The pointer is moved out of the map so that the state, and the gate in it, outlive the
        // entry. A cycle in progress holds a shared pointer of its own as well.
        state = std::move(it->second);
        ioProcs_.erase(it);
        state->running = false;
    }
    // advance() may have picked a cycle of this proc already and not yet delivered it. Clearing
    // `running` comes too late for that one; the gate is what it still has to pass.
    state->gate.close();
    return Status::ok;
}

Status SimWorld::startDevice(ObjectId device, IoProcId id)
{
    if (auto failure = failures_.take(SimCall::startDevice, device)) {
        return *failure;
    }
    std::lock_guard lock(mutex_);
    auto it = ioProcs_.find(id);
    const Device* record = findDevice(device);
    if (it == ioProcs_.end() || it->second->device != device || record == nullptr) {
        return Status::badObject;
    }
    IoProcState& state = *it->second;
    // Starting twice is harmless and keeps the first start: moving startSample or zeroing cycles
    // here would shift the proc's timeline.
    if (state.running) {
        return Status::ok;
    }
    // An earlier stopDevice() closed the gate. It has to be open again before the clock may
    // deliver a cycle.
    state.gate.reopen();
    state.running = true;
    // Anchors the proc's timeline at the present moment. Started at 1 s on a 48 kHz device with
    // 512 frames, startSample is 48000 and the first cycle falls due at sample 48512, which is
    // 1010666667 ns.
    state.startSample = sampleAt(nowNanos_, record->spec.sampleRate);
    state.cycles = 0;
    announce(device, {globalAddress(Selector::isRunning)});
    return Status::ok;
}

Status SimWorld::stopDevice(ObjectId device, IoProcId id)
{
    if (auto failure = failures_.take(SimCall::stopDevice, device)) {
        return *failure;
    }
    std::shared_ptr<IoProcState> state;
    {
        std::lock_guard lock(mutex_);
        auto it = ioProcs_.find(id);
        if (it == ioProcs_.end() || it->second->device != device) {
            return Status::badObject;
        }
        // Stopping a stopped proc succeeds without a second isRunning notification.
        if (!it->second->running) {
            return Status::ok;
        }
        state = it->second;
        state->running = false;
        announce(device, {globalAddress(Selector::isRunning)});
    }
    // Outside the lock, for the same reason as in destroyAggregateDevice(). The entry stays in
    // ioProcs_, so the proc can be started again.
    state->gate.close();
    return Status::ok;
}

// --- the clock ------------------------------------------------------------------------------------

std::int64_t SimWorld::sampleAt(std::int64_t nanos, double rate) const
{
    // Rounds down: the sample that is under way at `nanos`.
    return static_cast<std::int64_t>(std::floor(static_cast<long double>(nanos) * rate / kNanosPerSecond));
}

// Rounds up, so that sampleAt() of the result gives the same sample back. At 48 kHz sample 1 lies
// at 20833.33 ns: 20834 maps back to 1, whereas 20833 would map to 0.
std::int64_t SimWorld::nanosAtSample(std::int64_t sample, double rate) const
{
    return static_cast<std::int64_t>(std::ceil(static_cast<long double>(sample) * kNanosPerSecond / rate));
}

// Needs mutex_ held and the clock already moved to the cycle's due time. `now` is then the end of
// the cycle, and inputTime, the time of its first frame, lies about one buffer earlier.
IoTimes SimWorld::timesOf(std::int64_t firstSample, double rate) const
{
    IoTimes times;
    times.now = hostBase_ + static_cast<HostTime>(nowNanos_);
    // The clamp keeps inputTime from falling before hostBase_.
    times.inputTime = hostBase_ + static_cast<HostTime>(std::max<std::int64_t>(0, nanosAtSample(firstSample, rate)));
    times.inputSampleTime = static_cast<double>(firstSample);
    return times;
}

// Looks over running IO procs and input units for the earliest cycle due by limitNanos, without
// changing anything; nullopt means none is left. Needs mutex_ held.
std::optional<SimWorld::DueCycle> SimWorld::nextDueCycle(std::int64_t limitNanos) const
{
    std::optional<DueCycle> next;
    auto consider = [&](std::int64_t due, auto setter) {
        // The strict comparison settles ties: the first candidate seen stays, so IO procs go
        // before input units and lower handles before higher ones. That keeps the order of
        // callbacks reproducible.
        if (due <= limitNanos && (!next || due < next->dueNanos)) {
            next = DueCycle{};
            next->dueNanos = due;
            setter(*next);
        }
    };
    for (const auto& [handle, state] : ioProcs_) {
        const Device* device = findDevice(state->device);
        // A stalled device is passed over and its cycle count stands still.
        if (!state->running || device == nullptr || device->stalled) {
            continue;
        }
        // A cycle falls due when its last frame has passed, hence cycles + 1. Counting from
        // startSample keeps rounding from adding up: from sample 0 with 512 frames at 48 kHz,
        // cycles fall due at 10666667 ns and 21333334 ns.
        const std::int64_t end = state->startSample
            + static_cast<std::int64_t>((state->cycles + 1) * device->spec.bufferFrames);
        consider(nanosAtSample(end, device->spec.sampleRate), [&proc = state](DueCycle& due) { due.ioProc = proc; });
    }
    for (const auto& [handle, state] : inputUnits_) {
        const Device* device = findDevice(state->device);
        if (!state->running || device == nullptr || device->stalled) {
            continue;
        }
        const std::int64_t end = state->startSample
            + static_cast<std::int64_t>((state->cycles + 1) * device->spec.bufferFrames);
        consider(nanosAtSample(end, device->spec.sampleRate), [&unit = state](DueCycle& due) { due.inputUnit = unit; });
    }
    return next;
}

void SimWorld::moveTimeTo(std::int64_t nanos)
{
    // Time never runs backwards. A cycle that is overdue is delivered at the present time instead.
    if (nanos <= nowNanos_) {
        return;
    }
    // Queues play through the default output, so playedNanos grows only while that device exists
    // and is not stalled. addQueuesToTap() derives the position in the samples from it.
    const Device* output = findDevice(defaultOutput_);
    const bool outputPlays = output != nullptr && !output->stalled;
    for (auto& [handle, queue] : outputQueues_) {
        if (queue->playing && outputPlays) {
            queue->playedNanos += nanos - nowNanos_;
        }
    }
    // Last, because the loop above needs the old time to know how much has passed.
    nowNanos_ = nanos;
}

void SimWorld::advance(std::chrono::nanoseconds duration)
{
    // Held for the whole call, callbacks included. This is why a callback that called advance()
    // would wait for itself.
    std::lock_guard clock(clockMutex_);
    std::int64_t target = 0;
    {
        std::lock_guard lock(mutex_);
        // The goal is fixed once, so that the loop's own steps in time do not push it further
        // away.
        target = nowNanos_ + duration.count();
    }
    for (;;) {
        DueCycle due;
        IoTimes times;
        const BufferList* input = nullptr;
        // Lives outside the locked block because `input` points to it during the callback.
        BufferList list;
        std::uint32_t inputFrames = 0;
        {
            std::lock_guard lock(mutex_);
            auto next = nextDueCycle(target);
            if (!next) {
                // Nothing more is due, so the remainder is covered in one step. Only now is the
                // time published as settled: during the callbacks before this, simulatedTime() is
                // already ahead of settledTime().
                moveTimeTo(target);
                settledNanos_.store(nowNanos_, std::memory_order_release);
                return;
            }
            due = std::move(*next);
            // Time moves before the cycle is rendered: timesOf() and addQueuesToTap() both take
            // nowNanos_ as the end of the cycle.
            moveTimeTo(due.dueNanos);
            if (due.ioProc) {
                // Cannot be null: nextDueCycle() found the device under this same hold of mutex_.
                const Device& device = *findDevice(due.ioProc->device);
                // Taken before prepareIoCycle(), which counts the cycle and would make this the
                // first frame of the next one.
                const std::int64_t first = due.ioProc->startSample
                    + static_cast<std::int64_t>(due.ioProc->cycles * device.spec.bufferFrames);
                prepareIoCycle(*due.ioProc, device);
                times = timesOf(first, device.spec.sampleRate);
                list.buffers = due.ioProc->buffers;
                input = device.nullInput ? nullptr : &list;
                // Counts cycles as they are prepared, even if the gate then turns the call away.
                ++cyclesPerDevice_[device.id];
            } else {
                const Device& device = *findDevice(due.inputUnit->device);
                const std::int64_t first = due.inputUnit->startSample
                    + static_cast<std::int64_t>(due.inputUnit->cycles * device.spec.bufferFrames);
                prepareInputCycle(*due.inputUnit, device);
                times = timesOf(first, device.spec.sampleRate);
                inputFrames = due.inputUnit->cycleFrames;
                ++cyclesPerDevice_[device.id];
            }
        }
        // The callback runs without mutex_, so it can call back into the server. The shared
        // pointer in `due` keeps the state alive if the proc or unit is destroyed meanwhile.
        if (due.ioProc) {
            GateCall call(due.ioProc->gate);
            if (call) {
                due.ioProc->proc(due.ioProc->device, times, input);
            }
        } else {
            GateCall call(due.inputUnit->gate);
            if (call) {
                // Marks the span in which cycleData belongs to the cycle being delivered.
                due.inputUnit->inCycle.store(true, std::memory_order_release);
                due.inputUnit->callback(times, inputFrames);
                due.inputUnit->inCycle.store(false, std::memory_order_release);
            }
        }
    }
}

void SimWorld::runCycles(unsigned cycles, ObjectId deviceId)
{
    std::int64_t duration = 0;
    {
        std::lock_guard lock(mutex_);
        double rate = kFallbackRate;
        std::uint32_t frames = kFallbackFrames;
        std::int64_t startSample = sampleAt(nowNanos_, rate);
        std::uint64_t done = 0;
        // Takes over the timeline of a running proc or unit if its device is the wanted one, or if
        // no device was named. Otherwise it changes nothing and the search goes on.
        auto pick = [&](ObjectId candidate, std::int64_t start, std::uint64_t cyclesDone) {
            const Device* device = findDevice(candidate);
            if (device == nullptr || (deviceId != kNoObject && candidate != deviceId)) {
                return false;
            }
            rate = device->spec.sampleRate;
            frames = device->spec.bufferFrames;
            startSample = start;
            done = cyclesDone;
            return true;
        };
        bool found = false;
        // IO procs are tried before input units, in order of their handles, and the first match
        // wins.
        for (const auto& [handle, state] : ioProcs_) {
            if (!found && state->running) {
                found = pick(state->device, state->startSample, state->cycles);
            }
        }
        for (const auto& [handle, state] : inputUnits_) {
            if (!found && state->running) {
                found = pick(state->device, state->startSample, state->cycles);
            }
        }
        // Nothing runs on the named device: its own rate and buffer size still set the length,
        // counted from the present time.
        if (!found && deviceId != kNoObject) {
            if (const Device* device = findDevice(deviceId)) {
                rate = device->spec.sampleRate;
                frames = device->spec.bufferFrames;
                startSample = sampleAt(nowNanos_, rate);
            }
        }
        // Counts from the start of the timeline, not from now, so the end falls exactly on a cycle
        // boundary. With 3 cycles done and 10 asked for, 512 frames at 48 kHz, it is sample 13 *
        // 512 = 6656, or 138666667 ns.
        const std::int64_t end = startSample + static_cast<std::int64_t>((done + cycles) * frames);
        // The boundary can lie behind the present time; the clamp then gives zero, and advance()
        // still delivers cycles that are overdue.
        duration = std::max<std::int64_t>(0, nanosAtSample(end, rate) - nowNanos_);
    }
    // Called with mutex_ released, since advance() locks it itself.
    advance(std::chrono::nanoseconds(duration));
}

void SimWorld::startRealtimeClock(std::chrono::milliseconds tick)
{
    // A second start while the clock runs is ignored, and the first tick length stays in force.
    if (realtimeRunning_.exchange(true)) {
        return;
    }
    realtimeThread_ = std::thread([this, tick] {
        const auto realStart = std::chrono::steady_clock::now();
        const std::chrono::nanoseconds simulatedStart = simulatedTime();
        while (pauseRealtimeClock(tick)) {
            // Measured from the two starting points rather than by adding ticks, so late wake-ups
            // do not pile up: a 5 ms tick that wakes after 7 ms moves time on by 7 ms.
            const auto due = simulatedStart + (std::chrono::steady_clock::now() - realStart);
            const auto behind = due - simulatedTime();
            // A test that also calls advance() can put simulated time ahead; the thread then waits
            // for real time to catch up.
            if (behind.count() > 0) {
                advance(std::chrono::duration_cast<std::chrono::nanoseconds>(behind));
            }
        }
    });
}

bool SimWorld::pauseRealtimeClock(std::chrono::milliseconds tick)
{
    std::unique_lock lock(realtimeMutex_);
    // wait_for() returns the predicate's value: false after a full tick with the clock still
    // running, true as soon as it is stopped, hence the negation.
    return !realtimeStopped_.wait_for(lock, tick, [this] { return !realtimeRunning_.load(std::memory_order_acquire); });
}

void SimWorld::stopRealtimeClock()
{
    {
        // The flag changes under the mutex of the waiting thread. Otherwise the change could slip
        // in between that thread's check and its sleep, and the notification would be lost.
        std::lock_guard lock(realtimeMutex_);
        if (!realtimeRunning_.exchange(false)) {
            return;
        }
    }
    realtimeStopped_.notify_all();
    // Waits for an advance() in progress to end, callbacks included, so it must not be called from
    // a callback on the clock thread itself.
    realtimeThread_.join();
}

std::chrono::nanoseconds SimWorld::settledTime() const
{
    // Pairs with the release store in advance(): whoever sees this time also sees what the cycles
    // before it wrote. No lock is needed.
    return std::chrono::nanoseconds(settledNanos_.load(std::memory_order_acquire));
}

std::chrono::nanoseconds SimWorld::simulatedTime() const
{
    std::lock_guard lock(mutex_);
    return std::chrono::nanoseconds(nowNanos_);
}

// --- what taps and inputs hear --------------------------------------------------------------------

void SimWorld::prepareIoCycle(IoProcState& state, const Device& device)
{
    const std::uint32_t frames = device.spec.bufferFrames;
    const double rate = device.spec.sampleRate;
    const std::int64_t first = state.startSample + static_cast<std::int64_t>(state.cycles * frames);
    state.tapData.resize(device.taps.size());
    state.buffers.resize(device.taps.size());
    for (std::size_t i = 0; i < device.taps.size(); ++i) {
        const std::uint32_t channels = device.spec.inputStreams[i];
        auto& data = state.tapData[i];
        // Zeroed each cycle, because renderTap() adds to the buffer and returns early when the tap
        // is to be silent.
        data.assign(static_cast<std::size_t>(frames) * channels, 0.0f);
        renderTap(device.taps[i], channels, rate, first, frames, data.data());
        // Points into tapData, so the samples are good until the proc's next cycle is prepared.
        state.buffers[i] = AudioBuffer{channels, static_cast<std::uint32_t>(data.size() * sizeof(float)), data.data()};
    }
    // Moves the proc's next due time one buffer further; without it advance() would find the same
    // cycle again.
    ++state.cycles;
}

void SimWorld::prepareInputCycle(InputUnitState& state, const Device& device)
{
    const std::uint32_t frames = device.spec.bufferFrames;
    const double rate = device.spec.sampleRate;
    // A unit without a format is given mono.
    const std::uint32_t channels = state.format ? state.format->channels : 1;
    const std::int64_t first = state.startSample + static_cast<std::int64_t>(state.cycles * frames);
    state.cycleData.assign(static_cast<std::size_t>(frames) * channels, 0.0f);
    for (std::uint32_t i = 0; i < frames; ++i) {
        // Time comes from the absolute sample number, so the signal runs on without a jump from
        // one cycle to the next.
        const double seconds = static_cast<double>(first + i) / rate;
        for (std::uint32_t c = 0; c < channels; ++c) {
            state.cycleData[static_cast<std::size_t>(i) * channels + c] = device.spec.inputSignal.value(c, seconds);
        }
    }
    state.cycleFrames = frames;
    ++state.cycles;
}

// Mixes into `out`, which must hold frames * channels zeroed floats. Ordinary processes contribute
// their Signal, this process its output queues.
void SimWorld::renderTap(ObjectId tapId, std::uint32_t channels, double rate, std::int64_t firstSample,
                         std::uint32_t frames, float* out) const
{
    auto it = taps_.find(tapId);
    if (it == taps_.end() || it->second.deaf || !captureAllowed_) {
        return; // silence: the buffer is already zeroed
    }
    const Tap& tap = it->second;
    const bool excluding = isExcludingKind(tap.description.kind);
    for (ObjectId id : processOrder_) {
        const Process& process = processes_.at(id);
        // This process is left out here because its sound comes from the queues, added at the end.
        if (process.self || !process.spec.playing || process.spec.signal.isSilent()) {
            continue;
        }
        // Covers both readings of the list: an excluding tap skips the processes it lists, any
        // other skips those it does not list.
        if (contains(tap.description.processes, id) == excluding) {
            continue;
        }
        addSourceToTap(tap, process, channels, rate, firstSample, frames, out);
    }
    if (contains(tap.description.processes, selfProcess_) != excluding) {
        addQueuesToTap(tap, channels, rate, firstSample, frames, out);
    }
}

void SimWorld::addSourceToTap(const Tap& tap, const Process& process, std::uint32_t channels, double rate,
                              std::int64_t firstSample, std::uint32_t frames, float* out) const
{
    const std::vector<ObjectId> outputs = outputDevicesOf(process);
    // Entry k is the device channel that channel k of the signal plays on.
    const auto& map = process.spec.channels;
    if (isStereoKind(tap.description.kind)) {
        const Device* device = outputs.empty() ? nullptr : findDevice(outputs.front());
        if (device == nullptr || channels < 2) {
            return;
        }
        const std::uint32_t width = outputChannelsOf(*device);
        // With 8 channels each one is scaled by 0.25; mono and stereo devices stay at full level.
        const float scale = width > 2 ? 2.0f / static_cast<float>(width) : 1.0f;
        for (std::uint32_t k = 0; k < map.size(); ++k) {
            // A process may name channels its device does not have; these are not heard.
            if (map[k] >= width) {
                continue;
            }
            const bool both = width == 1;
            const std::uint32_t side = map[k] % 2;
            for (std::uint32_t i = 0; i < frames; ++i) {
                const float v = process.spec.signal.value(k, static_cast<double>(firstSample + i) / rate) * scale;
                if (both) {
                    out[i * 2] += v;
                    out[i * 2 + 1] += v;
                } else {
                    out[i * 2 + side] += v;
                }
            }
        }
        return;
    }
    const Device* device = findDeviceByUid(tap.description.deviceUid);
    // Here any of the process's output devices counts, not just the first. The device or stream
    // may also have gone since the tap was created.
    if (device == nullptr || !contains(outputs, device->id) || tap.description.stream >= device->outputStreams.size()) {
        return;
    }
    const Stream& stream = streams_.at(device->outputStreams[tap.description.stream]);
    for (std::uint32_t k = 0; k < map.size(); ++k) {
        if (map[k] < stream.firstChannel || map[k] >= stream.firstChannel + stream.channels) {
            continue;
        }
        // Channel numbers become relative to the stream: on a device with streams {2, 2}, channels
        // 2 and 3 land on 0 and 1 of the second stream's tap.
        const std::uint32_t destination = map[k] - stream.firstChannel;
        // The stream may be wider than the buffer, whose width was fixed when the aggregate was
        // made; writing on would spill into the next frame.
        if (destination >= channels) {
            continue;
        }
        for (std::uint32_t i = 0; i < frames; ++i) {
            out[i * channels + destination] += process.spec.signal.value(k, static_cast<double>(firstSample + i) / rate);
        }
    }
}

void SimWorld::addQueuesToTap(const Tap& tap, std::uint32_t channels, double rate, std::int64_t firstSample,
                              std::uint32_t frames, float* out) const
{
    const Device* output = findDevice(defaultOutput_);
    if (output == nullptr || output->stalled) {
        return;
    }
    std::uint32_t offset = 0; // where the queue's first channel lands in the tap's frame
    if (!isStereoKind(tap.description.kind)) {
        const Device* device = findDeviceByUid(tap.description.deviceUid);
        // Queues play on the first channels of the default output, so a device-stream tap hears
        // them only on that device and on the stream that starts at channel 0.
        if (device != output || tap.description.stream >= device->outputStreams.size()
            || streams_.at(device->outputStreams[tap.description.stream]).firstChannel != 0) {
            return;
        }
    } else if (channels < 2) {
        return;
    }
    const std::uint32_t width = outputChannelsOf(*output);
    const float scale = isStereoKind(tap.description.kind) && width > 2 ? 2.0f / static_cast<float>(width) : 1.0f;
    for (const auto& [handle, queue] : outputQueues_) {
        // The check for zero channels also protects the division below.
        if (!queue->playing || queue->format.channels == 0) {
            continue;
        }
        const std::uint32_t queueChannels = queue->format.channels;
        const std::int64_t queueFrames = static_cast<std::int64_t>(queue->samples.size() / queueChannels);
        // The queue has played `playedNanos` by now; frame i of this cycle lies (now - its time) earlier.
        for (std::uint32_t i = 0; i < frames; ++i) {
            // Example: a queue has played 4 ms by now. A frame 1 ms back gives played = 3 ms, at
            // 24 kHz index 72; a frame 10 ms back gives -6 ms, before the queue began, and stays
            // silent.
            const long double ago = static_cast<long double>(nowNanos_) - static_cast<long double>(firstSample + i) * kNanosPerSecond / rate;
            const long double played = static_cast<long double>(queue->playedNanos) - ago;
            if (played < 0) {
                continue;
            }
            // Picks the sample at or just before that moment, with no interpolation, which also
            // converts between the queue's rate and the tap's.
            const auto index = static_cast<std::int64_t>(played * queue->format.sampleRate / kNanosPerSecond);
            // Past its last sample a queue is silent, even while it still counts as playing.
            if (index >= queueFrames) {
                continue;
            }
            for (std::uint32_t c = 0; c < std::min<std::uint32_t>(queueChannels, 2); ++c) {
                const std::uint32_t destination = offset + c;
                if (destination < channels) {
                    out[i * channels + destination] += queue->samples[static_cast<std::size_t>(index) * queueChannels + c] * scale;
                }
            }
            // A mono queue is heard on both sides; the loop above filled only channel 0.
            if (queueChannels == 1 && channels >= 2) {
                out[i * channels + 1] += queue->samples[static_cast<std::size_t>(index)] * scale;
            }
        }
    }
}

} // namespace quavermint::hal::sim
