/*
 * Drives the filters of a capture and funnels their error reports, from whichever thread, into one
 * atomic code. Each report is logged first, then recorded under the shared mutex, then announced
 * through the condition variable and, when set, the eventfd. Starting runs backwards through the
 * filters and stopping runs forwards, so sources added first stop before what they feed.
 */
#include "core/pipeline/MediaPipeline.h"

#include "core/log/Log.h"
#include "core/telemetry/Sentry.h"

#include <unistd.h>

#include <cstdint>
#include <utility>

namespace quavermint {

MediaPipeline::MediaPipeline(std::shared_ptr<std::condition_variable> condition, std::shared_ptr<std::mutex> mutex)
    : condition(std::move(condition)), mutex(std::move(mutex))
{
}

void MediaPipeline::addFilter(std::shared_ptr<IMediaFilter> filter)
{
    filters.push_back(filter);
    // The lambda holds a raw this; stop() must detach it before the pipeline is destroyed.
    filter->setErrorCallback([this](IMediaFilter*, const MediaFilterError& error) { onError(error); });
}

void MediaPipeline::start()
{
    for (auto it = filters.rbegin(); it != filters.rend(); ++it) {
        (*it)->start();
    }
}

void MediaPipeline::stop()
{
    for (const auto& filter : filters) {
        filter->stop();
        // Detached only after stop(), so an error reported while stopping still reaches onError.
        filter->setErrorCallback({});
    }
}

void MediaPipeline::onError(const MediaFilterError& error)
{
    switch (error.code) {
    case MediaFilterError::kCompleted:
        QM_LOG_INFO("Pipeline filter completed successfully");
        break;
    case MediaFilterError::kDeviceReconfigured:
        QM_LOG_WARN("Pipeline stopped for a device reconfiguration (handled, not an error)");
        break;
    case MediaFilterError::kApplicationGone:
        QM_LOG_WARN("Pipeline stopped because the recorded application went away (handled)");
        break;
    case MediaFilterError::kMicrophoneGone:
        QM_LOG_WARN("Pipeline stopped because the microphone went away (handled)");
        break;
    default:
        QM_LOG_ERROR("Pipeline error from filter: {}", error.code);
        sentry::captureError("Pipeline filter error", error);
        break;
    }

    std::lock_guard lock(*mutex);
    // The first non-zero code wins: 0, then 513, then 2 leaves 513.
    if (firstError.load(std::memory_order_relaxed) == 0) {
        // Relaxed is enough: readers only poll the value; the waiters synchronise through `mutex`.
        firstError.store(error.code, std::memory_order_relaxed);
    }
    condition->notify_all();
    if (errorWakeFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(errorWakeFd, &one, sizeof one);
    }
}

int MediaPipeline::firstErrorCode() const
{
    return firstError.load(std::memory_order_relaxed);
}

} // namespace quavermint
