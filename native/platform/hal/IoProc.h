#pragma once

#include "platform/hal/HostTime.h"
#include "platform/hal/ObjectId.h"

#include <cstdint>
#include <functional>
#include <span>

namespace quavermint::hal {

// One interleaved float32 buffer of an IO cycle. `data` may be null (a buffer without data) and
// `byteSize` may be any multiple of 4, also one that is not a whole number of frames.
struct AudioBuffer {
    std::uint32_t channels = 0;
    std::uint32_t byteSize = 0;
    const float* data = nullptr;
};

// The input of one IO cycle of an aggregate device: one buffer per tap, in the order of the
// aggregate description's taps.
struct BufferList {
    std::span<const AudioBuffer> buffers;
};

// Times of one IO cycle, in host time (CLOCK_MONOTONIC ns).
struct IoTimes {
    HostTime now = 0;          // when the callback was made
    HostTime inputTime = 0;    // when the first frame of the input was captured
    double inputSampleTime = 0; // the device's running frame count at the first input frame
};

// Called once per IO cycle on the device's IO thread (real time: the callback must not lock,
// allocate, log or block). `input` may be null (no input this cycle): callers must cope.
// The buffers are valid only until the callback returns.
using IoProc = std::function<void(ObjectId device, const IoTimes& times, const BufferList* input)>;

// Identifies an IO proc on its device; 0 is none.
using IoProcId = std::uint64_t;
inline constexpr IoProcId kNoIoProc = 0;

} // namespace quavermint::hal
