/*
 * Keeps the connection to the capture service on one background thread. Requests from other
 * threads store their values and wake that thread. Each pass then connects if needed, looks for a
 * start marker, takes the pending request, polls the service and triggers the updater. When a
 * connection drops during a wanted capture, noteConnection() records the loss, and
 * resumeTakeCapture() uses that record to ask for the capture again while a recording is still
 * running.
 */
#include "app/tray/worker/IPCWorker.h"

#include "app/tray/state/StartAcknowledgement.h"
#include "app/tray/worker/RunningPid.h"
#include "app/tray/worker/StartDaemonMarker.h"
#include "core/log/Log.h"
#include "core/telemetry/Sentry.h"
#include "core/util/SourceSelection.h"

#include <cxxabi.h>

namespace quavermint {
namespace {

constexpr int kStopWaitMs = 2000;

// Input wins over chosen, the same precedence that sendStartCapture() applies.
const char* modeWord(bool input, bool chosen) { return input ? "input" : chosen ? "chosen" : "system"; }

// A take's capture must outlast a service that stalls for a while: a late reply keeps the
// connection, so the service never sees its consumer leave.
ipc::DriverIPCClient::Settings keepingTheConnectionWhenLate(ipc::DriverIPCClient::Settings settings) {
    settings.keepConnectionWhenLate = true;
    return settings;
}

} // namespace

// The parameter has been moved from by the time the client is built, so the client's settings come
// from this->services. The services member must therefore be declared before the client.
IPCWorker::IPCWorker(AppState& state, juce::AsyncUpdater& updater, IPCWorkerServices services)
    : juce::Thread("IPC Worker"), state(state), updater(updater), services(std::move(services)),
      client(keepingTheConnectionWhenLate(this->services.client)) {}

// The exit flag is set before the wake-up, so the thread sees it as soon as it leaves its wait. If
// it is still running after kStopWaitMs, JUCE ends it by force, and run() has to let that
// unwinding pass.
IPCWorker::~IPCWorker() {
    signalThreadShouldExit();
    notify();
    stopThread(kStopWaitMs);
}

// --- requests (any thread) ----------------------------------------------------------------------

void IPCWorker::requestStartCapture(std::uint32_t rate, std::uint32_t channels, std::uint32_t bufferFrames,
                                    bool chosenAppsOnly, std::vector<std::string> appKeys) {
    // Relaxed: the exchange of the slot below publishes them.
    requestRate.store(rate, std::memory_order_relaxed);
    requestChannels.store(channels, std::memory_order_relaxed);
    requestBufferFrames.store(bufferFrames, std::memory_order_relaxed);
    {
        const juce::ScopedLock hold(requestLock);
        requestChosenAppsOnly = chosenAppsOnly;
        requestAppKeys = std::move(appKeys);
    }
    // Stored last, so the thread that takes the request also sees the values written above. There
    // is a single slot, and a newer request replaces one not yet taken: a start followed at once
    // by a stop leaves just the stop.
    pendingRequest.exchange(static_cast<std::int32_t>(Request::StartCapture), std::memory_order_acq_rel);
    notify();
}

void IPCWorker::requestStopCapture() {
    pendingRequest.exchange(static_cast<std::int32_t>(Request::StopCapture), std::memory_order_acq_rel);
    notify();
}

void IPCWorker::requestStartDaemon() {
    pendingRequest.exchange(static_cast<std::int32_t>(Request::StartDaemon), std::memory_order_acq_rel);
    notify();
}

void IPCWorker::requestSetFeedbackProtection(bool enabled) {
    // The value goes in before its flag, so whoever sees the flag set finds the new value. Being
    // separate from the request slot, this setting cannot push out a waiting start or stop.
    feedbackProtectionValue.store(enabled);
    feedbackProtectionDirty.store(true);
    notify();
}

void IPCWorker::requestSetLevelCompensation(bool enabled) {
    levelCompensationValue.store(enabled);
    levelCompensationDirty.store(true);
    notify();
}

// --- the thread ---------------------------------------------------------------------------------

void IPCWorker::run() {
    try {
        serve();
    } catch (const abi::__forced_unwind&) {
        throw; // the thread is being cancelled: the unwinding must go on
    } catch (const std::exception& error) {
        sentry::captureException("IPCWorker::run", error.what());
        QM_LOG_ERROR("IPCWorker: thread exiting on exception: {}", error.what());
    } catch (...) {
        sentry::captureException("IPCWorker::run", "non-std exception");
        QM_LOG_ERROR("IPCWorker: thread exiting on unknown exception");
    }
}

void IPCWorker::serve() {
    while (!threadShouldExit()) {
        runPass();
        if (threadShouldExit()) {
            break;
        }
        // The requests' notify() ends this wait early, so a request need not sit out the poll
        // interval.
        wait(kPollIntervalMs);
    }
    client.disconnect();
}

void IPCWorker::runPass() {
    // The flag limits this to one attempt. The service is started here only if that attempt fails
    // and the mode is on demand.
    if (!initialConnectDone && !client.isConnected()) {
        initialConnectDone = true;
        if (!connectClient() && daemonModeIsOnDemand()) {
            startServiceOnDemand("the application started");
        }
    }
    if (takeStartDaemonMarker(services.runFolder)) {
        QM_LOG_INFO("IPCWorker: VST start-daemon marker found");
        if (!client.isConnected()) {
            startDaemonViaLaunchd(daemonModeIsOnDemand());
            pause(kStartWaitMs);
        }
    }
    // Comes after the connection and marker steps, so a request can use a service that was started
    // earlier in the same pass.
    takeRequest();
    pollDaemon();
    updater.triggerAsyncUpdate();
}

void IPCWorker::pause(int milliseconds) {
    if (services.pause) {
        services.pause(milliseconds);
    } else {
        wait(milliseconds);
    }
}

// --- connection bookkeeping -----------------------------------------------------------------------

bool IPCWorker::connectClient() {
    // Has to come before connect(): once the new connection is up, isConnected() no longer shows
    // that the old one was lost.
    noteConnection();
    client.connect();
    return client.isConnected();
}

void IPCWorker::noteConnection() {
    if (!client.isConnected()) {
        greeted = false;
        captureConnectionLost = captureWanted;
    }
}

// --- the pending request --------------------------------------------------------------------------

void IPCWorker::takeRequest() {
    // Reading and emptying the slot in one step means a request arriving while this one is served
    // stays there for the next pass.
    const auto request = static_cast<Request>(
        pendingRequest.exchange(static_cast<std::int32_t>(Request::None), std::memory_order_acq_rel));
    switch (request) {
    case Request::StartDaemon:
        startDaemonViaLaunchd(daemonModeIsOnDemand());
        pause(kStartWaitMs);
        break;
    case Request::StopCapture:
        if (client.isConnected()) {
            QM_LOG_INFO("IPCWorker: StopCapture");
            ipc::StopCaptureReplyPayload reply{};
            client.stopCapture(reply); // neither the result nor the status changes anything here
            noteConnection();
        }
        // Cleared even without a connection, so a capture the user has stopped is not asked for
        // again after a reconnect.
        captureWanted = false;
        captureConnectionLost = false;
        break;
    case Request::StartCapture:
        sendStartCapture();
        break;
    case Request::None:
        break;
    }
}

void IPCWorker::sendStartCapture() {
    // Each step is tried only if the one before it failed: the existing connection, a new one,
    // then starting the service when the mode is on demand.
    if (!client.isConnected() && !connectClient() &&
        !(daemonModeIsOnDemand() && startServiceOnDemand("a capture was asked for"))) {
        QM_LOG_WARN("IPCWorker: cannot StartCapture \u2014 not connected");
        return; // no acknowledgement: the waiters time out
    }
    bool chosenAppsOnly = false;
    std::vector<std::string> keys;
    {
        // Copied out so the lock is not held while the apps are listed and the service is called.
        const juce::ScopedLock hold(requestLock);
        chosenAppsOnly = requestChosenAppsOnly;
        keys = requestAppKeys;
    }
    const std::uint32_t rate = requestRate.load(std::memory_order_relaxed);
    const std::uint32_t channels = requestChannels.load(std::memory_order_relaxed);
    const std::uint32_t bufferFrames = requestBufferFrames.load(std::memory_order_relaxed);

    // The saved selection is read at each start, and input overrides a request for chosen apps;
    // the app keys are then ignored.
    const bool input = loadSourceSelection(services.sourceSelectionFile).inputOn;
    const bool chosen = chosenAppsOnly && !input;
    std::vector<std::uint32_t> pids;
    if (chosen && !keys.empty()) {
        const std::vector<AudioApp> apps = services.listApps();
        // Apps that are not running are skipped. With three keys and two of them running, the
        // capture goes ahead with two PIDs; with none running, it is not sent at all.
        for (const std::string& key : keys) {
            if (const auto pid = runningPidOf(apps, key)) {
                pids.push_back(*pid);
            }
        }
        if (pids.size() < keys.size()) {
            QM_LOG_WARN("IPCWorker: {} of {} chosen app(s) resolved to a PID; the rest are not running", pids.size(),
                        keys.size());
        }
    }
    QM_LOG_INFO("IPCWorker: StartCapture rate={} ch={} buf={} mode={} pids={}", rate, channels, bufferFrames,
                modeWord(input, chosen), pids.size());

    ipc::StartCaptureReplyPayload reply{};
    if (chosen && pids.empty()) {
        QM_LOG_ERROR("IPCWorker: chosen-apps capture requested but none of the {} chosen app(s) are running - not "
                     "starting",
                     keys.size());
    } else {
        const bool answered = client.startCapture(rate, channels, bufferFrames, reply, {}, {}, chosen, pids, input);
        noteConnection();
        // Without an answer the earlier wish stands, so a capture that noteConnection() has just
        // marked as lost can still be resumed. The ring's identity is kept so that
        // resumeTakeCapture() can recognise a restarted service.
        if (answered) {
            captureWanted = reply.status == 0;
            captureRing = SharedRingMapping::identityOf(services.ringName);
            captureConnectionLost = false;
        }
        QM_LOG_INFO("IPCWorker: StartCapture reply status={} actualRate={}", reply.status, reply.actualRate);
    }
    // Published for a refused start as well, with a rate of 0 for any non-zero status.
    publishStartAcknowledgement(state, reply.status == 0 ? reply.actualRate : 0);
}

void IPCWorker::resumeTakeCapture() {
    if (!captureConnectionLost) {
        return;
    }
    // Cleared first, so one loss leads to one attempt. If the connection is still down, the
    // noteConnection() calls under sendStartCapture() set it again for a later try.
    captureConnectionLost = false;
    bool recording = false;
    {
        const juce::ScopedLock hold(state.lock);
        recording = state.recording;
    }
    if (!recording) {
        captureWanted = false;
        return;
    }
    if (SharedRingMapping::identityOf(services.ringName) != captureRing) {
        QM_LOG_INFO("IPCWorker: the service was restarted (its ring is new); the take's capture is not resumed");
        captureWanted = false;
        return;
    }
    QM_LOG_INFO("IPCWorker: the take's capture ended with the lost connection; asking for it again");
    // Sends the values of the latest start request again, looking up the chosen apps' PIDs afresh.
    sendStartCapture();
}

} // namespace quavermint
