#pragma once

#include "core/pipeline/MediaFilterError.h"

#include <functional>

namespace quavermint {

// The root interface of every source, transform and sink of the service's audio graph. Filters
// are created with std::make_shared and shared among the pipeline, the filter before them and the
// capture engine.
class IMediaFilter {
public:
    // Called on any thread the filter runs; the first argument is the reporting filter.
    using ErrorCallback = std::function<void(IMediaFilter*, const MediaFilterError&)>;

    virtual ~IMediaFilter() = default;

    // Begin producing or accepting audio. A filter that cannot start throws (QuavermintError
    // subclasses or std::runtime_error).
    virtual void start() = 0;
    // Stop. Safe to call when not started.
    virtual void stop() = 0;
    // Install the callback through which the filter reports a MediaFilterError while running. An
    // empty function detaches it; filters that keep the callback guarantee that no call is in
    // flight once this returns.
    virtual void setErrorCallback(ErrorCallback callback) = 0;
};

} // namespace quavermint
