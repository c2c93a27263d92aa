// QuavermintDaemon: the background capture service.
#include "service/DaemonMain.h"
#include "service/engine/MessageHandlers.h"
#include "core/util/AppSupportPaths.h"
#include "core/util/SourceSelection.h"

#include <atomic>
#include <csignal>

namespace {

// Cleared by SIGTERM or SIGINT; the main loop ends after its current pass.
std::atomic<bool> running{true};
static_assert(std::atomic<bool>::is_always_lock_free, "touched from a signal handler");

void onSignal(int) {
    running.exchange(false);
}

void installSignalHandlers() {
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
