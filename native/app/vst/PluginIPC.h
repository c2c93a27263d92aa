#pragma once

// The plug-in instance's link to the background capture service: a thread named "Plugin IPC" that
// the processor creates in prepareToPlay (or the editor earlier) and stops in releaseResources.
// Once a second, and at once when a request is posted, it carries out the latest request.
// Everything it learns goes into the instance's PluginCaptureState, which it shares with the audio
// thread and the editor; the state outlives the link.
#include "app/vst/IServiceLink.h"
#include "app/vst/PluginCaptureState.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

class PluginIPC final : public IServiceLink, private juce::Thread {
public:
    // The latest request posted and not yet taken.
    enum Request : std::uint32_t {
        none = 0,
        startCapture = 1,
        stopCapture = 2,
        startDaemon = 3,
    };

    // A pass every second, at the latest.
    static constexpr int kPassIntervalMs = 1000;
    // Passes between two looks at the host's process chain; 999 forces one on the next pass.
    static constexpr int kChainRefreshNow = 999;

    explicit PluginIPC(PluginCaptureState& state);
    // Stops the thread (allowing 2000 ms) if it still runs.
    ~PluginIPC() override;
    PluginIPC(const PluginIPC&) = delete;
    PluginIPC& operator=(const PluginIPC&) = delete;

    void start() override;
    void requestStartCapture(std::uint32_t rate, std::uint32_t channels, std::uint32_t blockSize) override;
    void requestStopCapture() override;
    void requestStartDaemon() override;
    void requestChainRefresh() override;
    void stop(int timeoutMs) override;

private:
    static constexpr int kStopTimeoutMs = 2000;

    void run() override;
    void post(Request request);
    void runPass();
    void runExitPath();

    PluginCaptureState& state;

    // Written by any thread (the request setters), taken by the link thread.
    std::atomic<std::uint32_t> request{none};
    std::atomic<std::uint32_t> requestedRate{48000};
    std::atomic<std::uint32_t> requestedChannels{2};
    std::atomic<std::uint32_t> requestedBlockSize{512};
    std::atomic<std::int32_t> chainRefreshCounter{kChainRefreshNow};
};
