#pragma once

#include "core/pipeline/IMediaFilter.h"
#include "core/pipeline/MediaFormat.h"
#include "core/pipeline/MediaPacketSample.h"

#include <memory>

namespace quavermint {

// A filter that accepts pushed packets on numbered input streams. Transforms forward the stream
// number they received unless their design says otherwise.
class IMediaSink : public virtual IMediaFilter {
public:
    // Sinks that report nothing ignore the callback.
    void setErrorCallback(ErrorCallback) override {}

    // Deliver one packet on the numbered input stream. Runs on the producer's thread and returns
    // when the packet has been consumed or copied: `packet->data` is valid only during the call.
    virtual void push(int stream, const std::shared_ptr<MediaPacketSample>& packet) = 0;

    // The producer's format changed. True when this sink (and everything behind it) accepted it.
    virtual bool reconfigureInput(const MediaFormat&) { return false; }
};

} // namespace quavermint
