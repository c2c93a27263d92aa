#pragma once

// The supervisor process around Supervisor: takes the per-user lock, listens on the control socket
// in the private control folder, answers launchctl requests from processes of this user only
// (SO_PEERCRED), reaps ended children and runs due KeepAlive respawns and SIGKILLs. SIGTERM, SIGINT
// and SIGHUP boot every agent out and end it. One thread.
#include "app/launchd/LaunchdPaths.h"
#include "app/launchd/Supervisor.h"

#include <memory>

namespace quavermint::launchd {

class SupervisorServer final {
public:
    // Starts nothing; run() does.
    SupervisorServer(LaunchdPaths paths, std::shared_ptr<IAgentLauncher> launcher);
    ~SupervisorServer();
    SupervisorServer(const SupervisorServer&) = delete;
    SupervisorServer& operator=(const SupervisorServer&) = delete;

    // The exit status of the process: 0 after a shutdown or when another supervisor of this user
    // already runs, 1 when the control folder or socket cannot be set up.
    // `loadAtLogin`: load the agents folder first, as at login.
    int run(bool loadAtLogin);

private:
    bool setUp();
    void serve();
    void acceptOne();
    void reapChildren();
    void readSignals();

    LaunchdPaths paths_;
    std::shared_ptr<IAgentLauncher> launcher_;
    std::unique_ptr<Supervisor> supervisor_;
    int lockFd_ = -1;
    int listenFd_ = -1;
    int signalFd_ = -1;
    bool stopping_ = false;
};

} // namespace quavermint::launchd
