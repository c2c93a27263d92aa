#pragma once

#include "platform/hal/Status.h"

#include <vector>

namespace quavermint::hal {

// A queue of buffers played once, in order, through the default output device (the probe tone).
// Made by ISoundServer::createOutputQueue with its format (float32 interleaved); destroying it
// stops playback at once. Any thread; no call blocks on audio.
//
// pulse: a playback stream on the default sink with "application.id" set to ours, written from
// the queued buffers; the sample time is pa_stream_get_time() x rate once timing info is valid.
class IOutputQueue {
public:
    virtual ~IOutputQueue() = default;

    // Copies the interleaved frames into a new buffer at the end of the queue. unsupportedFormat
    // when the count is not a whole number of frames; unspecified when no memory could be had.
    virtual Status enqueue(std::vector<float> interleaved) = 0;
    virtual Status start() = 0;
    // Immediate: nothing more is played once it returns; the queued buffers are dropped.
    virtual Status stop() = 0;
    // Frames played since start() (sample time of the output). notRunning while there is no valid
    // time: before start, after stop, or while the output device has not begun to play.
    virtual Status currentSampleTime(double& sampleTime) = 0;
};

} // namespace quavermint::hal
