// The worker's side of an unreachable service: the connection attempt of every poll, the reason
// shown to the user, one report per lasting outage (three per run at most) with the repair of a
// service the agent supervisor has disabled, and starting the service on request.
#include "app/tray/worker/IPCWorker.h"

#include "app/tray/worker/UnreachableReason.h"
#include "core/log/Log.h"
#include "core/telemetry/Sentry.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

namespace quavermint {
namespace {

// The outage report always names this length, whatever the outage's real length.
constexpr int kReportedOutageSeconds = 10;

const char* oneOrZero(bool value) { return value ? "1" : "0"; }

} // namespace

// A connection that is already open is taken as reachable without a probe; if it has died, a later
// exchange of the poll finds out and the next pass reconnects here.
bool IPCWorker::connectForPoll() {
    if (!client.isConnected()) {
        // Has to see the lost connection before connect() replaces it; otherwise `greeted` could
        // stay set and the new connection would get no hello and no settings.
        noteConnection();
        // Cleared so that an old error is not taken for this attempt's. If connect() fails without
        // setting errno, the 0 makes noteUnreachable() keep the reason already shown.
        errno = 0;
        client.connect();
        const int error = errno; // the connect's own error, before anything else can change it
        if (!client.isConnected()) {
            noteUnreachable(error);
            return false;
        }
    }
    noteReachable();
    return true;
}

// The recovery event pairs with an outage report, so a short interruption that was never reported
// sends none. unreachableReports is not reset, because its limit covers the worker's whole run.
void IPCWorker::noteReachable() {
    if (unreachableReported) {
        sentry::captureFunnelEvent("funnel.daemon.recovered");
        QM_LOG_INFO("IPCWorker: daemon reachable again after being reported unreachable");
        unreachableReported = false;
    }
    unreachableSinceMs = 0;
    const juce::ScopedLock hold(state.lock);
    state.unreachableReason.clear();
}

// The first failed pass only records the time; later ones compare against it. With a first failure
// at 5000 ms, the report goes out on the first failing pass at or after 15000 ms. The unsigned
// subtraction stays right when the counter wraps: from 4294963200 to 5904 is still 10000 ms.
void IPCWorker::noteUnreachable(int error) {
    const std::uint32_t now = services.millisecondCounter();
    if (unreachableSinceMs == 0) {
        unreachableSinceMs = std::max<std::uint32_t>(now, 1); // 0 means "reachable"
    } else if (now - unreachableSinceMs >= kOutageReportMs && !unreachableReported &&
               unreachableReports < kMaxOutageReports) {
        // Called before the lock below is taken, so the agent queries and a possible repair do not
        // keep the user interface waiting for AppState.
        reportOutage(error);
    }
    const juce::ScopedLock hold(state.lock);
    if (error != 0) {
        state.unreachableReason = unreachableReasonFor(error).userText;
    }
    // Resets what would otherwise look like a live capture; the next successful status query fills
    // these fields again.
    state.daemonRunning = false;
    state.connected = false;
    state.captureState = kCaptureStateIdle;
    state.sampleRate = 0;
    state.channels = 0;
    state.framesCaptured = 0;
    state.conflictingTools.clear();
}

// The agent's state and last exit codes are gathered before any repair, since the repair runs
// kickstart again and the report should describe the outage as it was found.
void IPCWorker::reportOutage(int error) {
    unreachableReported = true;
    ++unreachableReports;
    const UnreachableReason reason = unreachableReasonFor(error);
    const char* agentStatus = agentStatusWord(static_cast<int>(services.agents->getStatus()));
    juce::String mode;
    {
        const juce::ScopedLock hold(state.lock);
        mode = state.daemonMode;
    }
    const bool inApplications = services.runsFromInstalledPlace();
    std::error_code ignored;
    // The error_code overload does not throw; a path that cannot be checked yields false and is
    // reported as missing.
    const bool binaryPresent = std::filesystem::exists(services.serviceProgram, ignored);
    const bool disabled = services.agents->isDaemonDisabled();
    const int kickstartExit = services.agents->lastKickstartExit();
    const int bootstrapExit = services.agents->lastBootstrapExit();

    sentry::captureFunnelEvent("funnel.daemon.unreachable",
                               {{"reason", reason.tag},
                                {"errno", std::to_string(error)},
                                {"agent_status", agentStatus},
                                {"agent_disabled", oneOrZero(disabled)},
                                {"kickstart_exit", std::to_string(kickstartExit)},
                                {"bootstrap_exit", std::to_string(bootstrapExit)},
                                {"in_applications", oneOrZero(inApplications)},
                                {"daemon_binary", binaryPresent ? "present" : "MISSING"},
                                {"home_external", oneOrZero(services.agents->homeIsOnExternalVolume())},
                                {"daemon_mode", mode.toStdString()}});
    QM_LOG_ERROR("IPCWorker: daemon unreachable for {}s \u2014 {} (errno={}, agent={}, disabled={}, kickstart={}, "
                 "bootstrap={}, inApplications={})",
                 kReportedOutageSeconds, reason.userText, error, agentStatus, disabled ? 1 : 0, kickstartExit,
                 bootstrapExit, inApplications ? 1 : 0);
    if (disabled) {
        repairDisabledService(mode);
    }
}

// Only a service the supervisor has disabled is repaired by itself; a stopped but enabled one
// waits for the user's "Start Daemon" or the plug-in's marker.
void IPCWorker::repairDisabledService(const juce::String& mode) {
    QM_LOG_WARN("IPCWorker: daemon service disabled \u2014 attempting self-repair");
    bool repaired = false;
    // The order matters: the service is enabled first, then installed for the current mode, then
    // started. Only a kickstart exit of 0 counts as repaired, and a failed enable skips the other
    // two steps.
    if (services.agents->enableDaemonService()) {
        services.agents->install(mode == kDaemonModeOnDemand);
        repaired = services.agents->kickstartDaemon() == 0;
    }
    sentry::captureFunnelEvent(repaired ? "funnel.daemon.recovered_from_disabled" : "funnel.daemon.enable_failed",
                               {{"trigger", "auto"}});
    QM_LOG_INFO("IPCWorker: auto self-repair {}", repaired ? "SUCCEEDED" : "failed");
}

// Returns no result: a caller learns whether the service came up by connecting to it. A failed
// kickstart is retried once, and only if the supervisor has the service disabled.
void IPCWorker::startDaemonViaLaunchd(bool onDemand) {
    QM_LOG_INFO("IPCWorker: starting daemon via launchctl (onDemand={})", onDemand);
    services.agents->install(onDemand);
    const int code = services.agents->kickstartDaemon();
    if (code == 0) {
        return;
    }
    QM_LOG_ERROR("IPCWorker: launchctl kickstart exited {}", code);
    if (!services.agents->isDaemonDisabled()) {
        return;
    }
    QM_LOG_WARN("IPCWorker: daemon service is DISABLED in launchd \u2014 attempting self-repair");
    if (services.agents->enableDaemonService()) {
        services.agents->install(onDemand);
        const int retried = services.agents->kickstartDaemon();
        sentry::captureFunnelEvent(retried == 0 ? "funnel.daemon.recovered_from_disabled"
                                                : "funnel.daemon.enable_failed",
                                   {{"kickstart_exit", std::to_string(retried)}});
        QM_LOG_INFO("IPCWorker: self-repair {} (kickstart exit {})", retried == 0 ? "SUCCEEDED" : "failed", retried);
        // Leaves whatever the retry gave, so the event below is sent only when enabling itself
        // failed and each attempt reports one outcome.
        return;
    }
    sentry::captureFunnelEvent("funnel.daemon.enable_failed", {{"kickstart_exit", std::to_string(code)}});
    QM_LOG_ERROR("IPCWorker: could not re-enable the daemon service");
}

// The first connection attempt follows the start at once, then one after each pause: 5000 / 100
// gives at most 50 attempts, and the time spent connecting comes on top of the 5 s of pauses.
bool IPCWorker::startServiceOnDemand(const char* why) {
    QM_LOG_INFO("IPCWorker: on-demand mode: the service is not running ({}); starting it", why);
    startDaemonViaLaunchd(true);
    constexpr int kTries = kOnDemandStartMs / kOnDemandRetryMs;
    // Checking for exit on each round lets a shutdown end the wait early; the destructor waits
    // only 2 s for the thread, less than this loop can last.
    for (int tries = 0; tries < kTries && !threadShouldExit(); ++tries) {
        if (connectClient()) {
            return true;
        }
        pause(kOnDemandRetryMs);
    }
    QM_LOG_WARN("IPCWorker: on-demand mode: the service did not answer within {} ms", kOnDemandStartMs);
    return false;
}

bool IPCWorker::daemonModeIsOnDemand() {
    const juce::ScopedLock hold(state.lock);
    return state.daemonMode == kDaemonModeOnDemand;
}

} // namespace quavermint
