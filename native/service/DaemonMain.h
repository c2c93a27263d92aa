#pragma once

// The whole life of the capture service (QuavermintDaemon): single-instance lock, logging, crash
// reporting and telemetry, the shared ring, the capture side, the sandbox endpoint and the control
// socket, the main loop until `running` turns false (SIGTERM, SIGINT), and the orderly shutdown.
#include "service/ICaptureService.h"
#include "service/IServiceContext.h"
#include "service/PendingCaptureService.h"
#include "service/ServiceLoop.h"

#include <atomic>
#include <functional>
#include <memory>

namespace quavermint {

struct DaemonConfig {
    // Builds the capture side on the running service. Called once, after the ring exists and
    // before any transport is open. The program passes the capture engine's handlers
    // (MessageHandlers); the default, a service that answers what it can and refuses every
    // capture, serves tests of the process alone.
    std::function<std::unique_ptr<ICaptureService>(IServiceContext&)> makeCaptureService =
        [](IServiceContext& context) { return std::make_unique<PendingCaptureService>(context); };
    ServiceLoop::Clock clock = [] { return std::chrono::steady_clock::now(); };
    // Readable once the running flag fell, so the main loop ends without waiting out its sleep;
    // -1 for none.
    int stopFd = -1;
};

// Main thread. Returns the process's exit status: 0 after a normal shutdown or when another
// service already runs, 1 when the ring or the control socket cannot be created.
int runDaemon(const DaemonConfig& config, const std::atomic<bool>& running);

inline constexpr const char* kDaemonVersion = "1.3.0";
inline constexpr const char* kDaemonComponent = "daemon";
inline constexpr const char* kDaemonLogFile = "quavermint-daemon.log";

} // namespace quavermint
