#pragma once

#include "platform/hal/IoProc.h"
#include "platform/hal/ObjectId.h"
#include "platform/hal/PropertyValue.h"
#include "platform/hal/Status.h"

#include <cstdint>
#include <functional>

namespace quavermint::hal {

// Called once per input cycle on the unit's IO thread (real time: no locks, allocation, logging or
// blocking) with the number of frames that are ready; the callback pulls them with render().
using InputCallback = std::function<void(const IoTimes& times, std::uint32_t frames)>;

// An input unit records one input device (a microphone) in a client format. Made by
// ISoundServer::createInputUnit; the set-up calls come in this order:
//     enableIo(true, false); setDevice(id); setClientFormat(f); setInputCallback(cb); initialize();
//     start(); ... stop(); uninitialize();   (destroying the unit does stop and uninitialize)
// Set-up calls and start/stop: any thread but the unit's IO thread; they do not block on audio.
//
// pulse: a record stream on the device's source (pa_stream_connect_record with the source's name,
// the client format, PA_STREAM_ADJUST_LATENCY), created by initialize(), uncorked by start();
// its data arrives on the backend's IO thread, which calls the callback with what is readable.
class IInputUnit {
public:
    virtual ~IInputUnit() = default;

    // Only input=true, output=false is supported; anything else answers illegalOperation.
    virtual Status enableIo(bool input, bool output) = 0;
    // badDevice when the id is not an input device.
    virtual Status setDevice(ObjectId device) = 0;
    // The format the callback's render() delivers: float32 interleaved, 1 or 2 channels (up to the
    // device's input channels), at the device's nominal rate. unsupportedFormat otherwise.
    virtual Status setClientFormat(const StreamFormat& format) = 0;
    virtual Status setInputCallback(InputCallback callback) = 0;
    // Checks the set-up: badDevice without a device, unsupportedFormat without a format.
    virtual Status initialize() = 0;
    // Starts the cycles. illegalOperation before initialize(); badDevice when the device is gone.
    virtual Status start() = 0;
    // Synchronous: no callback runs after it returns (unless it is called from the callback itself).
    virtual Status stop() = 0;
    virtual Status uninitialize() = 0;

    // Only from inside the input callback: copies `frames` frames of the client format into
    // `interleaved` (frames x channels floats). notRunning outside a cycle or for more frames
    // than the cycle offered.
    virtual Status render(std::uint32_t frames, float* interleaved) = 0;
};

} // namespace quavermint::hal
