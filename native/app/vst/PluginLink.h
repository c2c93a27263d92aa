#pragma once

// What the plug-in instance's service link does on each of its passes, without the thread that runs
// them (PluginIPC runs a pass once a second and at once when a request is posted; tests run passes
// one by one). A pass keeps the capture lease, carries out the request taken for it (start a
// capture, stop it, start the service), keeps the control connection up, polls the service's status,
// maps the shared ring and claims a consumer slot for the live reader while this instance holds the
// lease and the service captures (again on a restarted service's new ring), restarts a capture that
// is gone, adds chosen applications that
// started after the capture began, and writes a diagnostic line.
//
// Everything it learns goes into the instance's PluginCaptureState, which it shares with the audio
// thread and the editor (the state outlives the link). It talks to the service only through its own
// DriverIPCClient. One thread at a time runs its passes; requestChainRefresh may come from any.
#include "app/vst/PluginCaptureState.h"
#include "core/ipc/DriverIPCClient.h"
#include "core/ring/RingReader.h"
#include "core/ring/SharedRingMapping.h"
#include "core/util/SourceSelection.h"
#include "platform/apps/AudioApp.h"
#include "platform/apps/ParentChain.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class PluginLink final {
public:
    // The latest request posted and not yet taken.
    enum Request : std::uint32_t {
        none = 0,
        startCapture = 1,
        stopCapture = 2,
        startDaemon = 3,
    };

    // What the link reaches outside the process. standard() is the plug-in's own; tests point each
    // at a stand-in.
    struct Services {
        quavermint::ipc::DriverIPCClient::Settings client; // where the service listens
        std::filesystem::path appSupportFolder;            // the lease and the source selection
        std::filesystem::path runFolder;                   // the start-daemon marker goes here
        std::string ringName;                              // the shared ring's name
        std::function<std::vector<quavermint::AudioApp>()> listApps;         // capturable applications
        std::function<quavermint::util::ParentChain(const std::string&)> parentChain; // of this process, by host hint
        std::function<std::string()> hostDescription;      // the host as JUCE names it
        std::function<std::int64_t()> nowMs;               // the lease's clock (Unix milliseconds)
        std::function<bool()> launchApplication;           // starts the menu-bar application, detached
        // Waits up to the given milliseconds; false when the link must stop (its thread exits).
        std::function<bool(int)> pause;

        static Services standard();
    };

    // Passes between two looks at the host's process chain; 999 forces one on the next pass.
    static constexpr int kChainRefreshNow = 999;
    static constexpr int kChainRefreshPasses = 13;
    // A failed automatic start waits this many passes before the next try.
    static constexpr int kRestartBackoffPasses = 5;
    // After a failed adoption of newly started chosen applications, this many passes pass.
    static constexpr int kAdoptBackoffPasses = 30;
    // The start-daemon request polls for the socket this often, 100 ms apart.
    static constexpr int kDaemonPolls = 60;
    static constexpr int kDaemonPollMs = 100;
    // Capture refusals of the link itself, and no free consumer slot.
    static constexpr std::int32_t kRefusedStatus = 8;
    static constexpr std::int32_t kNoSlotStatus = 6;

    // The parameters of a start request.
    struct StartFormat {
        std::uint32_t rate = 48000;
        std::uint32_t channels = 2;
        std::uint32_t blockSize = 512;
    };

    PluginLink(PluginCaptureState& state, Services services);
    PluginLink(const PluginLink&) = delete;
    PluginLink& operator=(const PluginLink&) = delete;

    // One pass with the request taken for it (none, or the latest one posted).
    void runPass(Request taken, const StartFormat& format);
    // The link is stopping: a pending stop still reaches the service, the lease and the ring are
    // given up, the connection closes, and the last diagnostic line carries the audio thread's
    // counts since the last pass.
    void runExitPath(Request pending);

    // The next pass looks at the host's process chain again. Any thread.
    void requestChainRefresh() { chainRefreshCounter.store(kChainRefreshNow, std::memory_order_relaxed); }

    // This link's identity in the capture lease.
    std::uint64_t leaseOwnerId() const { return ownerId; }

private:
    // What the saved source asks for, resolved to running processes.
    struct ResolvedSource {
        bool chosen = false;                 // capture the chosen applications only
        bool input = false;                  // capture the input device
        std::vector<std::uint32_t> pids;     // chosen applications that run
        std::vector<float> gains;            // one per pid
        std::vector<std::string> missing;    // chosen applications that do not run
        std::size_t chosenCount = 0;
    };

    // Requests.
    void startCaptureNow(const StartFormat& format);
    void stopCaptureNow();
    void startDaemonNow();

    // The connection and the status poll.
    bool connected() const;
    void connectOrPublishLoss();
    void pollStatus();
    void restartCapture(const quavermint::ipc::StatusReplyPayload& status);
    // The saved source differs from the one the last start (or refusal) was decided on: the user
    // chose another, and a failed start need not wait out its back-off.
    bool sourceChangedSinceLastStart() const;
    void writeDiagnosticLine();

    // The capture lease (its policy; the file is CaptureLease's).
    void manageCaptureLease();
    std::string leaseHostLabel() const;

    // The ring.
    bool mapRing(bool logFailures);
    void releaseRing();
    // A restarted service publishes a new ring under the same name and never writes the old one
    // again: the old one is given up, so that the status poll maps the new one.
    void releaseReplacedRing();

    // Source and handshake.
    bool ensureHandshake();
    std::vector<std::uint32_t> refreshFeedbackProtectionChain();
    void publishExcluded(const std::vector<std::uint32_t>& excluded);
    bool resolveCaptureSource(ResolvedSource& source);
    // The source decision: false when the link refuses (it has published why).
    bool decideSource(ResolvedSource& source);
    // StartCapture with the decided source; false when no reply came.
    bool sendStart(const ResolvedSource& source, std::uint32_t rate, std::uint32_t channels, std::uint32_t blockSize,
                   const std::vector<std::uint32_t>& excluded, quavermint::ipc::StartCaptureReplyPayload& reply);
    void adoptNewlyStartedChosenApps(std::uint32_t rate, std::uint32_t channels, std::uint32_t blockSize);
    void publishStartReply(const quavermint::ipc::StartCaptureReplyPayload& reply);
    void publishRefusal(const char* logText, const char* userText);
    void publishDaemonCannotChooseApps();
    void publishDaemonCapabilitiesUnknown();
    void publishNoChosenAppsRunning(std::size_t chosenCount);
    void setMissingApps(std::vector<std::string> names);

    static const char* modeWord(const ResolvedSource& source);

    PluginCaptureState& state;
    const Services services;
    quavermint::ipc::DriverIPCClient client; // this thread's alone
    const std::uint64_t ownerId;

    std::atomic<std::int32_t> chainRefreshCounter{kChainRefreshNow}; // any thread may force a refresh

    // The passes' own.
    quavermint::SharedRingMapping mapping;   // the named ring, while mapped by name
    quavermint::RingReader liveReader;       // the live reader's slot, claimed here
    std::vector<std::uint32_t> previousExcluded;
    std::string previousDawName;
    bool chainKnown = false;
    std::string hostName;                    // the workstation's display name, empty when none
    int restartBackoff = 0;
    std::vector<std::uint32_t> capturedPids;
    quavermint::SourceSelection lastStartSelection; // as resolveCaptureSource last loaded it
    std::size_t chosenCount = 0;
    int adoptCountdown = 0;
    bool successReported = false;
    bool sandboxReported = false;
    bool handshakeDone = false;
};
