// QuavermintDaemon: the background capture service.
#include "core/daemon/DaemonMain.h"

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

} // namespace

int main() {
    installSignalHandlers();
    return quavermint::runDaemon(quavermint::DaemonConfig{}, running);
}
