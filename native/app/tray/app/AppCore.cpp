/*
 * Guards the service link with one mutex that is held through each use, so releaseWorker waits for
 * a running callback, and later calls of withWorker find no link and return false.
 */
#include "app/tray/app/AppCore.h"

#include "app/tray/worker/IPCWorker.h"

namespace quavermint {

AppCore::AppCore() = default;
AppCore::~AppCore() = default;

bool AppCore::withWorker(const std::function<void(IPCWorker&)>& use)
{
    std::lock_guard guard(workerMutex_);
    if (worker_ == nullptr) {
        return false;
    }
    // Runs with the mutex held, so `use` must not call back into withWorker, adoptWorker or
    // releaseWorker: std::mutex is not recursive.
    use(*worker_);
    return true;
}

void AppCore::adoptWorker(std::unique_ptr<IPCWorker> worker)
{
    std::lock_guard guard(workerMutex_);
    worker_ = std::move(worker);
}

std::unique_ptr<IPCWorker> AppCore::releaseWorker()
{
    std::lock_guard guard(workerMutex_);
    return std::move(worker_);
}

} // namespace quavermint
