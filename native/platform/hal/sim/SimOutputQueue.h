#pragma once

#include "platform/hal/IOutputQueue.h"
#include "platform/hal/sim/SimWorld.h"

#include <memory>

namespace quavermint::hal::sim {

// The sim's output queue: plays its buffers through the default output device as this process
// (SimWorld::selfProcess), so that taps which hear this process hear them. Its sample time moves
// with the world's clock while the default output plays (not stalled).
class SimOutputQueue final : public IOutputQueue {
public:
    SimOutputQueue(SimWorld& world, const StreamFormat& format);
    ~SimOutputQueue() override;
    SimOutputQueue(const SimOutputQueue&) = delete;
    SimOutputQueue& operator=(const SimOutputQueue&) = delete;

    Status enqueue(std::vector<float> interleaved) override;
    Status start() override;
    Status stop() override;
    Status currentSampleTime(double& sampleTime) override;

private:
    SimWorld& world_;
    std::shared_ptr<SimWorld::OutputQueueState> state_;
};

} // namespace quavermint::hal::sim
