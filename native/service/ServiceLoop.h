#pragma once

// The service's main loop: one thread serves the control socket and the sandbox endpoint, watches
// the saved source selection while a capture runs, beats the ring's heartbeat once a second and
// asks the capture side every pass whether a capture ended by itself.
//
// The clock is injected so tests can drive a pass at any time without waiting.
#include "service/DaemonXpcListener.h"
#include "service/ICaptureService.h"
#include "service/IPCServer.h"
#include "core/ring/SharedAudioBuffer.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace quavermint {

class ServiceLoop final {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using NotifyUser = std::function<void(const std::string& title, const std::string& text)>;

    static constexpr int kPollMs = 50;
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
    };

    // Both loop clocks start at "now".
    explicit ServiceLoop(Parts parts);

    // Runs passes while `running` is true (tested before the first pass and after each).
    void run(const std::atomic<bool>& running);

    // One pass: poll the socket (at most pollMs, waking early for the sandbox endpoint), serve the
    // sandbox endpoint, read the clock once, selection watch, heartbeat, capture tick.
    void runPass();

private:
    void watchSelection(std::chrono::steady_clock::time_point now);
    void beat(std::chrono::steady_clock::time_point now);
    void announceStop(const StopNotice& notice);

    Parts parts;
    std::chrono::steady_clock::time_point lastSelectionCheck;
    std::chrono::steady_clock::time_point lastHeartbeat;
    // Kept for the whole run, not reset between captures: the first check of the first capture
    // always applies the selection.
    std::filesystem::file_time_type lastSelectionMtime{};
};

} // namespace quavermint
