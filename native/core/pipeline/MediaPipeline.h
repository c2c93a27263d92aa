#pragma once

#include "core/pipeline/IMediaFilter.h"
#include "core/pipeline/MediaFilterError.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace quavermint {

// The container that owns the filters of one capture. It starts and stops them in a fixed order
// and turns their error reports into one recorded code plus a notification on a condition
// variable that the capture engine owns and waits on.
//
// Built (filters added) while stopped, started once, stopped once, then released. Releasing it
// does not stop the filters: the owner calls stop() first. After stop() no filter holds a
// callback into the pipeline, so it may be destroyed while a filter's thread is still finishing.
class MediaPipeline {
public:
    // Both are owned by the capture engine, which waits on them.
    MediaPipeline(std::shared_ptr<std::condition_variable> condition, std::shared_ptr<std::mutex> mutex);
    virtual ~MediaPipeline() = default;
    MediaPipeline(const MediaPipeline&) = delete;
    MediaPipeline& operator=(const MediaPipeline&) = delete;

    // Before start() only. Appends the filter and installs a callback bound to this pipeline that
    // calls onError. Builders add sources first and the final sink last.
    void addFilter(std::shared_ptr<IMediaFilter> filter);

    // Starts every filter from the last added to the first, so sinks and transforms run before any
    // source produces. An exception from a filter's start() leaves here and the filters before it
    // (the sources) are not started.
    virtual void start();

    // For every filter in the order added: stop(), then detach its error callback.
    virtual void stop();

    // Any thread. Logs the code, reports errors to the crash reporter, keeps the first non-zero
    // code and wakes the waiters of the shared condition variable (also for code 0). Never calls
    // into a filter.
    void onError(const MediaFilterError& error);

    // Any thread, lock-free. The first non-zero code reported, 0 when none.
    int firstErrorCode() const;

    // Before start() only. An eventfd that onError counts up too, so that a loop that sleeps on
    // descriptors learns of the error at once; -1 for none. The owner keeps it open longer than
    // the pipeline.
    void setErrorWakeDescriptor(int fd) { errorWakeFd = fd; }

    // The filters in the order they were added. Fixed once the pipeline is started.
    const std::vector<std::shared_ptr<IMediaFilter>>& addedFilters() const { return filters; }

private:
    std::vector<std::shared_ptr<IMediaFilter>> filters; // filled before start(), never changed after
    std::shared_ptr<std::condition_variable> condition;
    std::shared_ptr<std::mutex> mutex; // guards the store of firstError
    // Written under `mutex` by onError; read without it by firstErrorCode (the engine's tick).
    std::atomic<int> firstError{0};
    int errorWakeFd = -1;
};

} // namespace quavermint
