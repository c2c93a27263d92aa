#include "app/tray/uninstall/Uninstaller.h"

#include "core/log/Log.h"

#include <atomic>
#include <mutex>

namespace quavermint::uninstall {

struct Uninstaller::Shared {
    UninstallPaths paths;
    ProgramRunner runner;
    std::atomic<bool> running{false}; // set by start(), cleared by the worker as its last step

    std::mutex handlerMutex;  // guards `onOutcome`
    OutcomeHandler onOutcome; // cleared by the destructor
};

Uninstaller::Uninstaller(UninstallPaths paths, ProgramRunner runner, OutcomeHandler onOutcome)
    : shared_(std::make_shared<Shared>()) {
    shared_->paths = std::move(paths);
    shared_->runner = std::move(runner);
    shared_->onOutcome = std::move(onOutcome);
}

Uninstaller::~Uninstaller() {
    {
        std::lock_guard lock(shared_->handlerMutex);
        shared_->onOutcome = nullptr;
    }
    if (!worker_.joinable()) {
        return;
    }
    if (shared_->running.load(std::memory_order_acquire)) {
        worker_.detach(); // still waiting for pkexec: it ends with the process
    } else {
        worker_.join();
    }
}

bool Uninstaller::start() {
    if (shared_->running.exchange(true, std::memory_order_acq_rel)) {
        QM_LOG_INFO("Uninstall: already running, ignoring the second request");
        return false;
    }
    if (worker_.joinable()) {
        worker_.join(); // the previous run has ended: `running` was cleared
    }
    worker_ = std::thread([shared = shared_] {
        const UninstallOutcome outcome = runUninstall(shared->paths, shared->runner);
        {
            std::lock_guard lock(shared->handlerMutex);
            if (shared->onOutcome) {
                shared->onOutcome(outcome);
            }
        }
        shared->running.store(false, std::memory_order_release);
    });
    return true;
}

bool Uninstaller::isRunning() const {
    return shared_->running.load(std::memory_order_acquire);
}

} // namespace quavermint::uninstall
