#pragma once

#include "platform/hal/IInputUnit.h"
#include "platform/hal/sim/SimWorld.h"

#include <memory>

namespace quavermint::hal::sim {

// The sim's input unit: records what the bound device's input Signal says, one cycle of the
// device's buffer size at a time, on the world's clock.
class SimInputUnit final : public IInputUnit {
public:
    explicit SimInputUnit(SimWorld& world);
    ~SimInputUnit() override;
    SimInputUnit(const SimInputUnit&) = delete;
    SimInputUnit& operator=(const SimInputUnit&) = delete;

    Status enableIo(bool input, bool output) override;
    Status setDevice(ObjectId device) override;
    Status setClientFormat(const StreamFormat& format) override;
    Status setInputCallback(InputCallback callback) override;
    Status initialize() override;
    Status start() override;
    Status stop() override;
    Status uninitialize() override;
    Status render(std::uint32_t frames, float* interleaved) override;

private:
    Status stopNow();

    SimWorld& world_;
    std::shared_ptr<SimWorld::InputUnitState> state_;
};

} // namespace quavermint::hal::sim
