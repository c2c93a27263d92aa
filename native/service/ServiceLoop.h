#pragma once

// The service's main loop: one thread serves the control socket and the sandbox endpoint, watches
// the saved source selection while a capture runs, beats the ring's heartbeat once a second and
// asks the capture side every pass whether a capture ended by itself.
//
// Between passes it sleeps until the next heartbeat or an event: socket traffic, a change in the
// selection's folder (inotify), the capture side's wake descriptor, or the stop descriptor. A
// steady pass allocates nothing.
//
// The clock is injected so tests can drive a pass at any time without waiting.
#include "service/DaemonXpcListener.h"
#include "service/ICaptureService.h"
#include "service/IPCServer.h"
#include "service/SelectionFileWatch.h"
#include "core/ring/SharedAudioBuffer.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quavermint {

class ServiceLoop final {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using NotifyUser = std::function<void(const std::string& title, const std::string& text)>;

    // The longest sleep between passes: the heartbeat comes at the latest by then.
    static constexpr int kPollMs = 1000;
    static constexpr auto kSelectionCheckInterval = std::chrono::milliseconds(100);
    static constexpr auto kHeartbeatInterval = std::chrono::seconds(1);
    static constexpr std::uint32_t kHeartbeatLogEvery = 300;

    struct Parts {
        IPCServer& server;
        DaemonXpcListener* xpc = nullptr; // absent when the sandbox endpoint is off
        ICaptureService& capture;
        SharedAudioBuffer& ring;
        std::filesystem::path selectionFile;
        NotifyUser notifyUser;
        Clock clock = [] { return std::chrono::steady_clock::now(); };
        int pollMs = kPollMs; // tests pass 0
        // Readable once `running` fell (the program's signal handler writes to it); -1 for none.
        int stopFd = -1;
    };

    // Both loop clocks start at "now".
    explicit ServiceLoop(Parts parts);

    // Runs passes while `running` is true (tested before the first pass and after each).
    void run(const std::atomic<bool>& running);

    // One pass: poll the socket (at most pollMs, and no longer than the next due check; waking
    // early for the sandbox endpoint and the other descriptors), serve the sandbox endpoint, read
    // the clock once, selection watch, heartbeat, capture tick.
    void runPass();

private:
    int waitMs() const;
    void collectWakeDescriptors();
    void takeWakeEvents();
    void watchSelection(std::chrono::steady_clock::time_point now);
    void beat(std::chrono::steady_clock::time_point now);
    void announceStop(const StopNotice& notice);

    Parts parts;
    std::chrono::steady_clock::time_point lastSelectionCheck;
    std::chrono::steady_clock::time_point lastHeartbeat;
    // Kept for the whole run, not reset between captures: the first check of the first capture
    // always applies the selection.
    std::filesystem::file_time_type lastSelectionMtime{};
    SelectionFileWatch selectionWatch;
    // Something may have changed in the selection's folder since the last look (at first: yes).
    bool selectionMaybeChanged = true;
    std::vector<int> wakeDescriptors; // rebuilt every pass; keeps its capacity
};

} // namespace quavermint
