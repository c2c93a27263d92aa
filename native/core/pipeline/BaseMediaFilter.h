#pragma once

#include "core/pipeline/IMediaFilter.h"

#include <mutex>

namespace quavermint {

// Common base that keeps a filter's error callback. Subclasses report through `reportError`.
//
// A class deriving from both IMediaSink and BaseMediaFilter overrides setErrorCallback once more
// and forwards to BaseMediaFilter's, so that the callback is kept rather than ignored:
//
//     void setErrorCallback(ErrorCallback cb) override { BaseMediaFilter::setErrorCallback(std::move(cb)); }
class BaseMediaFilter : public virtual IMediaFilter {
public:
    // Any thread. Waits for a report that is being delivered, so once this returns no call of the
    // old callback is in flight (the pipeline relies on that when it detaches its filters).
    void setErrorCallback(ErrorCallback callback) override;

protected:
    // Any thread but an audio IO callback (it takes a lock). Calls the callback, when one is set,
    // with this filter; the callback must not call setErrorCallback of the same filter.
    void reportError(const MediaFilterError& error);

private:
    std::mutex callbackMutex; // guards errorCallback and serialises its calls
    ErrorCallback errorCallback;
};

} // namespace quavermint
