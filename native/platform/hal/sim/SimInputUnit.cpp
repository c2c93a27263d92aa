/*
 * Drives one simulated input unit through a state record shared with SimWorld, registered on
 * construction and unregistered on destruction. A caller binds a device, sets a format and a
 * callback, initializes and then starts; later steps check what earlier ones left in the state.
 * Calls that can be made to fail ask the failure plan before they change anything. State changes
 * happen under the world's mutex, while render() copies the current cycle's data without it.
 */
#include "platform/hal/sim/SimInputUnit.h"

#include <algorithm>
#include <cstring>

namespace quavermint::hal::sim {

SimInputUnit::SimInputUnit(SimWorld& world) : world_(world), state_(std::make_shared<SimWorld::InputUnitState>())
{
    world_.registerInputUnit(state_);
}

SimInputUnit::~SimInputUnit()
{
    stopNow(); // never an injected failure: no callback may outlive the unit
    world_.unregisterInputUnit(state_->id);
}

Status SimInputUnit::enableIo(bool input, bool output)
{
    if (auto failure = world_.failures_.take(SimCall::inputUnitEnableIo, kNoObject)) {
        return *failure;
    }
    // Input on with output off is the one accepted combination.
    return input && !output ? Status::ok : Status::illegalOperation;
}

Status SimInputUnit::setDevice(ObjectId device)
{
    if (auto failure = world_.failures_.take(SimCall::inputUnitSetDevice, device)) {
        return *failure;
    }
    std::lock_guard lock(world_.mutex_);
    const SimWorld::Device* record = world_.findDevice(device);
    // A device without input streams, or with overTaps set, is refused, and the unit then keeps
    // the device it had.
    if (record == nullptr || record->spec.inputStreams.empty() || record->overTaps) {
        return Status::badDevice;
    }
    state_->device = device;
    return Status::ok;
}

Status SimInputUnit::setClientFormat(const StreamFormat& format)
{
    std::lock_guard lock(world_.mutex_);
    const SimWorld::Device* record = world_.findDevice(state_->device);
    if (auto failure = world_.failures_.take(SimCall::inputUnitSetClientFormat, state_->device)) {
        return *failure;
    }
    if (record == nullptr) {
        return Status::badDevice;
    }
    std::uint32_t deviceChannels = 0;
    for (std::uint32_t channels : record->spec.inputStreams) {
        deviceChannels += channels;
    }
    // The client gets at most two channels and no more than the device has: input streams {1}
    // allow only mono, {2, 2} allow one or two. The rate must equal the device's exactly.
    if (!format.isFloat32() || format.channels < 1 || format.channels > std::min<std::uint32_t>(2, deviceChannels)
        || format.sampleRate != record->spec.sampleRate) {
        return Status::unsupportedFormat;
    }
    state_->format = format;
    return Status::ok;
}

Status SimInputUnit::setInputCallback(InputCallback callback)
{
    if (auto failure = world_.failures_.take(SimCall::inputUnitSetInputCallback, state_->device)) {
        return *failure;
    }
    std::lock_guard lock(world_.mutex_);
    // The callback cannot be swapped during a run; the unit must be stopped first.
    if (state_->running) {
        return Status::illegalOperation;
    }
    state_->callback = std::move(callback);
    return Status::ok;
}

Status SimInputUnit::initialize()
{
    if (auto failure = world_.failures_.take(SimCall::inputUnitInitialize, state_->device)) {
        return *failure;
    }
    std::lock_guard lock(world_.mutex_);
    if (world_.findDevice(state_->device) == nullptr) {
        return Status::badDevice;
    }
    // A missing callback is reported with the same status as a missing format.
    if (!state_->format || !state_->callback) {
        return Status::unsupportedFormat;
    }
    state_->initialized = true;
    return Status::ok;
}

Status SimInputUnit::start()
{
    if (auto failure = world_.failures_.take(SimCall::inputUnitStart, state_->device)) {
        return *failure;
    }
    std::lock_guard lock(world_.mutex_);
    if (!state_->initialized) {
        return Status::illegalOperation;
    }
    const SimWorld::Device* record = world_.findDevice(state_->device);
    if (record == nullptr) {
        return Status::badDevice;
    }
    // A second start changes nothing, so startSample and cycles are not reset in the middle of a
    // run.
    if (state_->running) {
        return Status::ok;
    }
    // Undoes the gate.close() of an earlier stopNow(), so that a stopped unit can be started
    // again.
    state_->gate.reopen();
    state_->running = true;
    state_->startSample = world_.sampleAt(world_.nowNanos_, record->spec.sampleRate);
    state_->cycles = 0;
    world_.announce(state_->device, {globalAddress(Selector::isRunning)});
    return Status::ok;
}

Status SimInputUnit::stop()
{
    if (auto failure = world_.failures_.take(SimCall::inputUnitStop, state_->device)) {
        return *failure;
    }
    return stopNow();
}

// Ends a run without asking the failure plan, which is why the destructor and uninitialize() call
// it instead of stop(). The gate is closed only after the lock is released, so close() does not
// run with world_.mutex_ held by this function.
Status SimInputUnit::stopNow()
{
    {
        std::lock_guard lock(world_.mutex_);
        if (!state_->running) {
            return Status::ok;
        }
        state_->running = false;
        world_.announce(state_->device, {globalAddress(Selector::isRunning)});
    }
    state_->gate.close();
    return Status::ok;
}

Status SimInputUnit::uninitialize()
{
    // stopNow() takes the world's mutex itself, so the lock below comes after it. Device, format
    // and callback are kept, so initialize() can follow directly.
    stopNow();
    std::lock_guard lock(world_.mutex_);
    state_->initialized = false;
    return Status::ok;
}

Status SimInputUnit::render(std::uint32_t frames, float* interleaved)
{
    // Runs inside the callback, on the clock thread, which owns the cycle data until it returns.
    if (auto failure = world_.failures_.take(SimCall::inputUnitRender, state_->device)) {
        return *failure;
    }
    // A request for more frames than the cycle holds is refused whole, not cut short.
    if (!state_->inCycle.load(std::memory_order_acquire) || frames > state_->cycleFrames || interleaved == nullptr) {
        return Status::notRunning;
    }
    const std::uint32_t channels = state_->format ? state_->format->channels : 1;
    // 480 stereo frames copy 480 x 2 x 4 = 3840 bytes.
    std::memcpy(interleaved, state_->cycleData.data(), static_cast<std::size_t>(frames) * channels * sizeof(float));
    return Status::ok;
}

} // namespace quavermint::hal::sim
