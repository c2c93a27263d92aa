// SimWorld: the bookkeeping of input units and output queues.
#include "platform/hal/sim/SimInputUnit.h"
#include "platform/hal/sim/SimOutputQueue.h"
#include "platform/hal/sim/SimWorld.h"

namespace quavermint::hal::sim {

Status SimWorld::createInputUnit(std::unique_ptr<IInputUnit>& unit)
{
    if (auto failure = failures_.take(SimCall::createInputUnit, kNoObject)) {
        return *failure;
    }
    unit = std::make_unique<SimInputUnit>(*this);
    return Status::ok;
}

Status SimWorld::createOutputQueue(const StreamFormat& format, std::unique_ptr<IOutputQueue>& queue)
{
    if (auto failure = failures_.take(SimCall::createOutputQueue, kNoObject)) {
        return *failure;
    }
    // Accepts float32 with one or two channels. The negated comparison turns away a NaN rate along
    // with zero and negative ones.
    if (!format.isFloat32() || format.channels < 1 || format.channels > 2 || !(format.sampleRate > 0)) {
        return Status::unsupportedFormat;
    }
    {
        std::lock_guard lock(mutex_);
        // A queue needs a default output device to exist when it is created; an input unit is
        // created without any such check.
        if (findDevice(defaultOutput_) == nullptr) {
            return Status::badDevice;
        }
    }
    queue = std::make_unique<SimOutputQueue>(*this, format);
    return Status::ok;
}

void SimWorld::registerInputUnit(const std::shared_ptr<InputUnitState>& state)
{
    std::lock_guard lock(mutex_);
    // Input units and output queues draw ids from the same counter, so a unit and a queue do not
    // end up sharing one.
    state->id = nextHandle_++;
    inputUnits_.emplace(state->id, state);
}

void SimWorld::unregisterInputUnit(std::uint64_t id)
{
    std::lock_guard lock(mutex_);
    inputUnits_.erase(id);
}

void SimWorld::registerOutputQueue(const std::shared_ptr<OutputQueueState>& state)
{
    std::lock_guard lock(mutex_);
    state->id = nextHandle_++;
    outputQueues_.emplace(state->id, state);
}

void SimWorld::unregisterOutputQueue(std::uint64_t id)
{
    std::lock_guard lock(mutex_);
    // Erase first, then recompute: if this was the last playing queue, the process must now count
    // as silent.
    outputQueues_.erase(id);
    updateSelfPlaying();
}

// Derives the own process's playing flag from all registered queues and announces it only when it
// flips, so a second queue starting causes no notification. The caller must hold mutex_, and
// selfProcess_ must be in processes_, or at() throws.
void SimWorld::updateSelfPlaying()
{
    bool playing = false;
    for (const auto& [handle, queue] : outputQueues_) {
        playing = playing || queue->playing;
    }
    Process& self = processes_.at(selfProcess_);
    if (self.spec.playing != playing) {
        self.spec.playing = playing;
        announce(selfProcess_, {globalAddress(Selector::processIsRunning), globalAddress(Selector::processIsRunningOutput)});
    }
}

} // namespace quavermint::hal::sim
