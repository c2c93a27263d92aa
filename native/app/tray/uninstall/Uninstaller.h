#pragma once

// The "Uninstall Quavermint..." action: runs the uninstall (UninstallRun.h) on a worker thread of
// its own, one run at a time, and hands the outcome to `onOutcome` on that worker thread (the
// application posts it on to the message thread). The worker touches nothing but files, the child
// process and its own shared record, so an uninstaller destroyed mid-run (the application quitting
// while pkexec waits for a password) lets the worker finish by itself; its outcome then goes
// nowhere.
//
// start() and the destructor: message thread (or any one thread).

#include "app/tray/uninstall/UninstallRun.h"

#include <functional>
#include <memory>
#include <thread>

namespace quavermint::uninstall {

class Uninstaller final {
public:
    using OutcomeHandler = std::function<void(const UninstallOutcome&)>;

    Uninstaller(UninstallPaths paths, ProgramRunner runner, OutcomeHandler onOutcome);
    ~Uninstaller();
    Uninstaller(const Uninstaller&) = delete;
    Uninstaller& operator=(const Uninstaller&) = delete;

    // Starts a run; false (and nothing started) while one is still going.
    bool start();
    bool isRunning() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::thread worker_;
};

} // namespace quavermint::uninstall
