/*
 * Stores and calls the error callback under one non-recursive mutex, so replacing it waits for a
 * running report to return.
 */
#include "core/pipeline/BaseMediaFilter.h"

#include <utility>

namespace quavermint {

void BaseMediaFilter::setErrorCallback(ErrorCallback callback)
{
    std::lock_guard lock(callbackMutex);
    errorCallback = std::move(callback);
}

void BaseMediaFilter::reportError(const MediaFilterError& error)
{
    std::lock_guard lock(callbackMutex);
    if (errorCallback) {
        errorCallback(this, error);
    }
}

} // namespace quavermint
