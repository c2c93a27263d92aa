// PulseSoundServer: input units and output queues.
#include "platform/hal/pulse/PulseInputUnit.h"
#include "platform/hal/pulse/PulseMirror.h"
#include "platform/hal/pulse/PulseOutputQueue.h"
#include "platform/hal/pulse/PulseSoundServer.h"

namespace quavermint::hal::pulse {

Status PulseSoundServer::createInputUnit(std::unique_ptr<IInputUnit>& unit)
{
    // The unit is handed this server by reference, and no connection check is made here, unlike in
    // createOutputQueue().
    unit = std::make_unique<PulseInputUnit>(*this);
    return Status::ok;
}

Status PulseSoundServer::createOutputQueue(const StreamFormat& format, std::unique_ptr<IOutputQueue>& queue)
{
    // Writing the lower bound as a negated >= also rejects a NaN rate, which a plain "less than
    // 1000" test would let through.
    if (!format.isFloat32() || format.channels < 1 || format.channels > 2 || !(format.sampleRate >= 1000.0)
        || format.sampleRate > 384000.0) {
        return Status::unsupportedFormat;
    }
    {
        // mutex_ is released before the queue is built, so the checks describe the moment of the
        // call. `queue` is left untouched on every failure.
        std::lock_guard lock(mutex_);
        if (!connected_) {
            return Status::serverUnavailable;
        }
        if (mirror_->defaultSinkName.empty()) {
            return Status::badDevice;
        }
    }
    queue = std::make_unique<PulseOutputQueue>(*this, format);
    return Status::ok;
}

} // namespace quavermint::hal::pulse
