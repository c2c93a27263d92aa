/*
 * Models an output queue as a sample buffer and a playing flag in a state record shared with
 * SimWorld. enqueue() appends samples, start() and stop() flip the flag and call the world's
 * updateSelfPlaying(), and currentSampleTime() converts played time to frames. These four ask the
 * failure plan first and then work under the world's mutex.
 */
#include "platform/hal/sim/SimOutputQueue.h"

namespace quavermint::hal::sim {

SimOutputQueue::SimOutputQueue(SimWorld& world, const StreamFormat& format)
    : world_(world), state_(std::make_shared<SimWorld::OutputQueueState>())
{
    state_->format = format;
    world_.registerOutputQueue(state_);
}

SimOutputQueue::~SimOutputQueue()
{
    {
        std::lock_guard lock(world_.mutex_);
        state_->playing = false;
        state_->samples.clear();
    }
    world_.unregisterOutputQueue(state_->id);
}

Status SimOutputQueue::enqueue(std::vector<float> interleaved)
{
    if (auto failure = world_.failures_.take(SimCall::outputQueueEnqueue, kNoObject)) {
        return *failure;
    }
    std::lock_guard lock(world_.mutex_);
    // Only whole frames are accepted: 5 floats for a stereo queue leave a remainder of 1, and
    // nothing is added.
    if (interleaved.size() % state_->format.channels != 0) {
        return Status::unsupportedFormat;
    }
    state_->samples.insert(state_->samples.end(), interleaved.begin(), interleaved.end());
    return Status::ok;
}

Status SimOutputQueue::start()
{
    if (auto failure = world_.failures_.take(SimCall::outputQueueStart, kNoObject)) {
        return *failure;
    }
    std::lock_guard lock(world_.mutex_);
    if (world_.findDevice(world_.defaultOutput_) == nullptr) {
        return Status::badDevice;
    }
    // Starting a playing queue leaves its position alone; a start after a stop counts from 0
    // again.
    if (!state_->playing) {
        state_->playing = true;
        state_->playedNanos = 0;
        world_.updateSelfPlaying();
    }
    return Status::ok;
}

Status SimOutputQueue::stop()
{
    if (auto failure = world_.failures_.take(SimCall::outputQueueStop, kNoObject)) {
        return *failure;
    }
    std::lock_guard lock(world_.mutex_);
    if (state_->playing) {
        state_->playing = false;
        // Samples not yet played are dropped, so a later start does not resume them.
        state_->samples.clear();
        world_.updateSelfPlaying();
    }
    return Status::ok;
}

Status SimOutputQueue::currentSampleTime(double& sampleTime)
{
    if (auto failure = world_.failures_.take(SimCall::outputQueueCurrentSampleTime, kNoObject)) {
        return *failure;
    }
    std::lock_guard lock(world_.mutex_);
    // A started queue still answers notRunning until some time has been played.
    if (!state_->playing || state_->playedNanos <= 0) {
        return Status::notRunning;
    }
    // Half a second at 48000 Hz gives 500000000 x 48000 / 1e9 = 24000 frames.
    sampleTime = static_cast<double>(state_->playedNanos) * state_->format.sampleRate / 1e9;
    return Status::ok;
}

} // namespace quavermint::hal::sim
