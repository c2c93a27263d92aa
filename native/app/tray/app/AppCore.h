#pragma once

// What the application object shares with its short-lived helper threads (permission probes, the
// welcome prompt): the AppState record, the quitting flag, the count of running helpers and the
// service link. Helpers hold the core alive, so nothing they use is deleted under them even when
// they outlive the application object; the service link itself is reached only through
// withWorker, which shutdown closes before it deletes the link.

#include "app/tray/state/AppState.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace quavermint {

class IPCWorker;

struct AppCore {
    AppCore();
    ~AppCore(); // the service link must already be gone (releaseWorker)

    AppState state;
    std::atomic<bool> quitting{false};
    std::atomic<std::int32_t> helperThreads{0}; // permission probes and the welcome prompt

    // Runs `use` with the service link while it exists; false (nothing run) after releaseWorker.
    // Any thread.
    bool withWorker(const std::function<void(IPCWorker&)>& use);
    // Message thread: hands the link in, and takes it back out at shutdown (waiting for any helper
    // that is using it).
    void adoptWorker(std::unique_ptr<IPCWorker> worker);
    std::unique_ptr<IPCWorker> releaseWorker();
    // Message thread only: the link without the mutex (only the message thread changes it).
    IPCWorker* worker() const { return worker_.get(); }

private:
    std::mutex workerMutex_;
    std::unique_ptr<IPCWorker> worker_;
};

// Counts one helper thread for its whole life.
class HelperThreadCount final {
public:
    explicit HelperThreadCount(std::shared_ptr<AppCore> core) : core_(std::move(core)) { ++core_->helperThreads; }
    ~HelperThreadCount() { --core_->helperThreads; }
    HelperThreadCount(const HelperThreadCount&) = delete;
    HelperThreadCount& operator=(const HelperThreadCount&) = delete;

private:
    std::shared_ptr<AppCore> core_;
};

} // namespace quavermint
