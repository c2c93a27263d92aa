// QuavermintDaemon: the background capture service.
#include "service/DaemonMain.h"
#include "service/engine/MessageHandlers.h"
#include "core/util/AppSupportPaths.h"
#include "core/util/SourceSelection.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>

namespace {

// Cleared by SIGTERM or SIGINT; the main loop ends after its current pass.
std::atomic<bool> running{true};
static_assert(std::atomic<bool>::is_always_lock_free, "touched from a signal handler");
// Counted up with the flag, so that the main loop wakes from its sleep at once.
int stopWake = -1;

void onSignal(int) {
    running.exchange(false);
    if (stopWake >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(stopWake, &one, sizeof one);
    }
}

void installSignalHandlers() {
    stopWake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    // Client sockets are written with MSG_NOSIGNAL; this covers the rest (a closed log pipe).
    std::signal(SIGPIPE, SIG_IGN);
}

// The capture engine and its handlers on the process's own sound server, clock and files.
quavermint::DaemonConfig serviceConfig() {
    quavermint::DaemonConfig config;
    config.stopFd = stopWake;
    config.makeCaptureService = [](quavermint::IServiceContext& context) {
        quavermint::MessageHandlers::Environment environment;
        environment.engine.appSupportDir = quavermint::appSupportDir();
        environment.selectionFile = quavermint::sourceSelectionPath();
        return std::make_unique<quavermint::MessageHandlers>(context, std::move(environment));
    };
    return config;
}

} // namespace

int main() {
    installSignalHandlers();
    return quavermint::runDaemon(serviceConfig(), running);
}
