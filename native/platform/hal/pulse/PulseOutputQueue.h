#pragma once

#include "platform/hal/IOutputQueue.h"
#include "platform/hal/PropertyValue.h"

#include <pulse/pulseaudio.h>

#include <cstddef>
#include <vector>

namespace quavermint::hal::pulse {

class Completion;
class PulseSoundServer;

// The output queue of the pulse backend: one playback stream on the default sink, fed from the
// queued buffers (see IOutputQueue.h). start() connects the stream and waits (up to the request
// time-out) until the server has it; its sink input carries this process's "application.id".
// The sample time is pa_stream_get_time() x rate, valid once the server has begun to play.
//
// Any thread. Made by PulseSoundServer::createOutputQueue; the server outlives it.
class PulseOutputQueue final : public IOutputQueue {
public:
    PulseOutputQueue(PulseSoundServer& server, const StreamFormat& format);
    ~PulseOutputQueue() override;
    PulseOutputQueue(const PulseOutputQueue&) = delete;
    PulseOutputQueue& operator=(const PulseOutputQueue&) = delete;

    Status enqueue(std::vector<float> interleaved) override;
    Status start() override;
    Status stop() override;
    Status currentSampleTime(double& sampleTime) override;

private:
    static void onWrite(pa_stream* stream, std::size_t bytes, void* userdata);
    static void onState(pa_stream* stream, void* userdata);
    void feed(std::size_t bytes); // loop lock held
    void closeStream();           // loop lock held

    PulseSoundServer& server_;
    const StreamFormat format_;

    // Loop lock: the queued samples, how many of them went to the server, the stream.
    std::vector<float> samples_;
    std::size_t written_ = 0;
    pa_stream* stream_ = nullptr;
    Completion* connecting_ = nullptr;
};

} // namespace quavermint::hal::pulse
