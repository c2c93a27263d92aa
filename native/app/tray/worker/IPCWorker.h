#pragma once

// The menu-bar application's one link to the capture service: a worker thread ("IPC Worker") that
// owns the application's control-protocol client. It turns the user interface's requests into
// StartCapture and StopCapture, starts the service through its launch agent on request, pushes the
// feedback-protection, level-compensation and capture-source settings, and once a second polls the
// service's status and notifications into AppState, then wakes the user interface through the
// application's AsyncUpdater. While the service cannot be reached it tells the user why, reports a
// lasting outage and repairs a service that the agent supervisor has disabled. In on-demand mode
// nothing else starts the service (no connection starts it here, as a sandbox endpoint would), so
// the worker starts it through its agent when it finds it down at its first pass and whenever a
// capture is asked for while it is down.
//
// Threads: the request* methods may be called from any thread (the message thread, permission
// probes). Everything else runs on the worker thread; tests that do not start the thread may drive
// passes with runPass() from their own thread instead.
//
// A late reply (a paused or stalled service) keeps the worker's connection, so the service never
// sees the take's consumer leave. A service that loses the worker's connection all the same ends
// the capture it ran for a take; when the worker connects again to the same service (its ring is
// the same) while the take runs, it asks for the capture again. A service with a new ring is a restarted
// one: the take has ended with the old ring, and nothing is asked for. Created by the application object, which
// requests the saved settings and then starts the thread; lives until the application shuts down.

#include "app/tray/state/AppState.h"
#include "app/tray/worker/IPCWorkerServices.h"
#include "core/ipc/DriverIPCClient.h"
#include "core/ring/SharedRingMapping.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quavermint {

class IPCWorker final : public juce::Thread {
public:
    // The one pending-request slot: a newer request replaces one not yet taken.
    enum class Request : std::int32_t {
        None = 0,
        StartCapture = 1,
        StopCapture = 2,
        StartDaemon = 3,
    };

    static constexpr int kPollIntervalMs = 1000;
    static constexpr int kStartWaitMs = 500;            // after asking the agent to start the service
    static constexpr int kOnDemandStartMs = 5000;        // for a service started on demand to answer
    static constexpr int kOnDemandRetryMs = 100;
    static constexpr std::uint32_t kOutageReportMs = 10000;
    static constexpr int kMaxOutageReports = 3;          // per run of the worker
    static constexpr int kUnresolvedRetryPasses = 4;     // passes skipped while a chosen app has no process
    static constexpr double kSlowAppScanMs = 500.0;

    // Does not start the thread. `services` reach the machine by default (IPCWorkerServices.h).
    IPCWorker(AppState& state, juce::AsyncUpdater& updater, IPCWorkerServices services = {});
    // Asks the thread to exit, waits up to 2 s for it, then disconnects.
    ~IPCWorker() override;

    // Any thread. Stores the parameters, then takes the slot; the next pass sends the request.
    void requestStartCapture(std::uint32_t rate, std::uint32_t channels, std::uint32_t bufferFrames,
                             bool chosenAppsOnly, std::vector<std::string> appKeys);
    void requestStopCapture();
    void requestStartDaemon();
    // Any thread. The value is sent on the next pass, and again after every reconnection.
    void requestSetFeedbackProtection(bool enabled);
    void requestSetLevelCompensation(bool enabled);

    // One pass of the thread's loop without its final wait: initial connection, start marker,
    // the pending request, the status poll, the user interface's wake-up. Worker thread only (or the
    // test's thread while the worker's thread is not running).
    void runPass();

private:
    void run() override;
    void serve();

    // The pending request (IPCWorker.cpp).
    void takeRequest();
    void sendStartCapture();
    void resumeTakeCapture();

    // The status poll (IPCWorkerPoll.cpp).
    void pollDaemon();
    void greetService();
    void pushSettings();
    void applyNotification(const ipc::NotificationEnvelope& envelope);

    // Reachability and repair (IPCWorkerReachability.cpp).
    bool connectForPoll();
    void noteReachable();
    void noteUnreachable(int error);
    void reportOutage(int error);
    void repairDisabledService(const juce::String& mode);
    void startDaemonViaLaunchd(bool onDemand);
    bool daemonModeIsOnDemand();
    // On-demand mode only: starts the service and waits until it answers. True when connected.
    bool startServiceOnDemand(const char* why);

    // The capture source (IPCWorkerCaptureSource.cpp).
    void pushCaptureSourceIfChanged();

    // Connection bookkeeping: `greeted` is cleared whenever the client is seen without a connection,
    // so the next poll that finds one says hello and re-sends the settings.
    bool connectClient();
    void noteConnection();
    void pause(int milliseconds);

    // --- worker thread ------------------------------------------------------------------------
    std::uint32_t unreachableSinceMs = 0;
    bool unreachableReported = false;
    int unreachableReports = 0;

    bool lastPushedChosen = false;
    bool lastPushedInputOn = false;
    bool lastPushOk = false;
    std::vector<std::string> lastPushedKeys;
    std::vector<std::uint32_t> lastPushedPids;
    std::vector<float> lastPushedGains;
    int unresolvedRetryCount = 0;

    AppState& state;
    juce::AsyncUpdater& updater;
    const IPCWorkerServices services;
    ipc::DriverIPCClient client;
    bool initialConnectDone = false;
    bool greeted = false;
    // The take's capture: asked for and answered, on which ring, and whether a connection was lost
    // since (so that the next greeting asks for it again).
    bool captureWanted = false;
    std::optional<SharedRingMapping::ObjectIdentity> captureRing;
    bool captureConnectionLost = false;

    // --- written by the request* methods, read by the worker ----------------------------------
    std::atomic<std::int32_t> pendingRequest{static_cast<std::int32_t>(Request::None)};
    // Stored before the slot is exchanged; the exchange publishes them.
    std::atomic<std::uint32_t> requestRate{48000};
    std::atomic<std::uint32_t> requestChannels{2};
    std::atomic<std::uint32_t> requestBufferFrames{512};
    juce::CriticalSection requestLock; // guards requestChosenAppsOnly and requestAppKeys
    bool requestChosenAppsOnly = false;
    std::vector<std::string> requestAppKeys;

    // Each setter stores the value, then marks it; the worker clears the mark before it reads the
    // value and marks it again when the send fails, so no change is lost.
    std::atomic<bool> feedbackProtectionValue{true};
    std::atomic<bool> feedbackProtectionDirty{true};
    std::atomic<bool> levelCompensationValue{true};
    std::atomic<bool> levelCompensationDirty{true};
};

} // namespace quavermint
